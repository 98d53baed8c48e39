// Fight simulation speed: 100,000 runs on one thread of a 7-against-7 board full of
// deathrattles and divine shields, and of the corpus's largest real fight, beside a
// baseline of the same number of bare random draws (what any simulation pays at least).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "kvn_sim/sim.hpp"
#include "rng.hpp"

namespace {

constexpr int kRuns = 100000;

kvn_sim::Minion m(const char* id, int attack, int health, bool shield, bool deathrattle, bool taunt = false) {
  kvn_sim::Minion out;
  out.card_id = id;
  out.attack = attack;
  out.health = health;
  out.divine_shield = shield;
  out.deathrattle = deathrattle;
  out.taunt = taunt;
  return out;
}

kvn_sim::Combat seven_against_seven() {
  kvn_sim::Combat c;
  c.round = 9;
  c.player.tier = c.opponent.tier = 4;
  c.player.board = {m("BG29_611", 4, 3, true, true),  m("BG31_803", 3, 3, false, true, true),
                    m("BG21_029", 3, 2, false, true), m("OG_221", 3, 2, false, true),
                    m("UNG_037", 3, 7, false, true, true), m("EX1_556", 3, 4, false, true),
                    m("BGS_061", 4, 2, false, true)};
  c.opponent.board = {m("BG19_010", 4, 3, false, true), m("BG_GVG_085", 2, 4, true, false, true),
                      m("OG_256", 3, 3, false, true),   m("BOT_606", 3, 3, false, true),
                      m("BG29_611", 3, 3, true, true),  m("OG_216", 4, 4, false, true),
                      m("YOD_026", 3, 2, false, true)};
  return c;
}

// The real fight of the corpus with the most minions on the board.
nlohmann::json largest_corpus_fight() {
  nlohmann::json best;
  std::size_t most = 0;
  const auto dir = std::filesystem::path(KVN_CORPUS_DIR) / "logs";
  if (!std::filesystem::exists(dir)) return best;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.path().filename().string().ends_with(".combats.jsonl")) continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      const std::size_t n = j["player_board"].size() + j["opponent_board"].size();
      if (n > most) most = n, best = std::move(j);
    }
  }
  return best;
}

void run(benchmark::State& state, const kvn_sim::Combat& c) {
  kvn_sim::Options opts;
  opts.runs = kRuns;
  opts.threads = 1;
  for (auto _ : state) {
    auto odds = kvn_sim::simulate(c, opts);
    benchmark::DoNotOptimize(odds.win);
    ++opts.seed;
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
}

void BM_SevenAgainstSeven(benchmark::State& state) { run(state, seven_against_seven()); }
BENCHMARK(BM_SevenAgainstSeven)->Unit(benchmark::kMillisecond);

void BM_LargestCorpusFight(benchmark::State& state) {
  const auto fight = largest_corpus_fight();
  if (fight.is_null()) {
    state.SkipWithError("no corpus fights beside the checkout");
    return;
  }
  state.SetLabel(std::to_string(fight["player_board"].size()) + "v" +
                 std::to_string(fight["opponent_board"].size()) + " round " +
                 std::to_string(fight["round"].get<int>()));
  run(state, kvn_sim::combat_from_json(fight));
}
BENCHMARK(BM_LargestCorpusFight)->Unit(benchmark::kMillisecond);

// Baseline: 20 random draws a run, about what one small fight asks of the generator.
void BM_BaselineRandomDraws(benchmark::State& state) {
  kvn_sim::Rng rng(1);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int i = 0; i < kRuns * 20; ++i) sum += rng.below(7);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
}
BENCHMARK(BM_BaselineRandomDraws)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
