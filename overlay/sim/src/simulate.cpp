// Many fights from one starting point: the odds, the damage spread and what is not modelled.
#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "fight.hpp"
#include "kvn_sim/sim.hpp"

namespace kvn_sim {
namespace {

constexpr int kBlockRuns = 256;  // runs per seeded block: the unit of work shared between threads
constexpr int kMaxDamage = 128;  // histogram size; larger hits are counted at its top

// Hero powers seen acting in the corpus fights whose effect is not played here.
constexpr std::string_view kUnmodeledHeroPowers[] = {
    "BG22_HERO_003p",       // Lead the Stormpikes
};

// Minions that come into a fight from the hand: Éclaireur véloce summons itself at the
// start of combat (the 2025 log shows two copies arriving from the stand-in's hand).
constexpr std::string_view kActsFromHand[] = {
    "BG32_330",
};

HeroPower hero_power(const std::string& id) {
  if (id == "TB_BaconShop_HP_086") return HeroPower::kSwattingInsects;
  if (id == "BG20_HERO_100p") return HeroPower::kGloryOfCombat;
  if (id == "TB_BaconShop_HP_015") return HeroPower::kTinker;
  return HeroPower::kNone;
}

// A tavern tier for a fight whose log did not say: where players usually are by that round.
int usual_tier(int round) {
  if (round <= 1) return 1;
  if (round <= 4) return 2;
  if (round <= 6) return 3;
  if (round <= 8) return 4;
  if (round <= 10) return 5;
  return 6;
}

void add_unmodeled(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

Board board_from(const std::vector<Minion>& minions, std::vector<std::string>& unmodeled) {
  Board b;
  for (const Minion& m : minions) {
    if (b.size >= kBoardSize) break;
    const CardLookup found = find_card(m.card_id);
    const CardDef& def = card(found.index);
    if (def.ability == Ability::kUnmodeled) add_unmodeled(unmodeled, m.card_id);
    // A deathrattle its card does not have came from an enchantment we cannot see.
    if (m.deathrattle && !(def.keywords & kDeathrattle)) add_unmodeled(unmodeled, m.card_id);
    Unit u = make_unit(found.index, m.golden || found.golden);
    u.attack = m.attack;
    u.health = u.max_health = m.health;
    u.keywords = static_cast<std::uint16_t>(
        (m.taunt ? kTaunt : 0) | (m.divine_shield ? kDivineShield : 0) | (m.reborn ? kReborn : 0) |
        (m.windfury ? kWindfury : 0) | (m.mega_windfury ? kMegaWindfury : 0) |
        (m.venomous ? kVenomous : 0) | (m.poisonous ? kPoisonous : 0) | (m.stealth ? kStealth : 0) |
        (m.cleave ? kCleave : 0) | (m.deathrattle ? kDeathrattle : 0));
    if (m.tier) u.tier = static_cast<std::uint8_t>(std::clamp(*m.tier, 1, 7));
    b.units[b.size++] = u;
  }
  note_auras(b);
  return b;
}

// The two empty trinket slots a hero has before picking any.
bool trinket_slot(const std::string& id) { return id == "BG30_Trinket_1st" || id == "BG30_Trinket_2nd"; }

void side_extras(const Side& side, std::vector<std::string>& unmodeled) {
  for (std::string_view hp : kUnmodeledHeroPowers)
    if (side.hero_power == hp) add_unmodeled(unmodeled, side.hero_power);
  // Trinkets and quest rewards mostly act in fights (start of combat, deathrattles, stats).
  for (const auto& id : side.trinkets)
    if (!trinket_slot(id)) add_unmodeled(unmodeled, id);
  for (const auto& id : side.quest_rewards) add_unmodeled(unmodeled, id);
  for (const Minion& m : side.hand) {
    const CardLookup found = find_card(m.card_id);  // a golden copy's id names its plain card
    const std::string_view plain = found.index == kUnknownCard ? std::string_view(m.card_id) : card(found.index).id;
    for (std::string_view id : kActsFromHand)
      if (plain == id) add_unmodeled(unmodeled, m.card_id);
  }
}

struct Tally {
  std::int64_t win = 0, tie = 0, loss = 0;
  std::array<std::int64_t, kMaxDamage> dealt{}, taken{};
  void add(const Tally& o) {
    win += o.win, tie += o.tie, loss += o.loss;
    for (int i = 0; i < kMaxDamage; ++i) dealt[i] += o.dealt[i], taken[i] += o.taken[i];
  }
};

DamageSpread spread(const std::array<std::int64_t, kMaxDamage>& hist, std::int64_t runs) {
  DamageSpread out;
  if (runs == 0) return out;
  double sum = 0;
  for (int d = 0; d < kMaxDamage; ++d) sum += static_cast<double>(d) * static_cast<double>(hist[d]);
  out.mean = sum / static_cast<double>(runs);
  auto percentile = [&](double q) {
    const double want = q * static_cast<double>(runs);
    std::int64_t seen = 0;
    for (int d = 0; d < kMaxDamage; ++d) {
      seen += hist[d];
      if (static_cast<double>(seen) >= want) return d;
    }
    return kMaxDamage - 1;
  };
  out.p10 = percentile(0.1);
  out.p90 = percentile(0.9);
  return out;
}

double at_least(const std::array<std::int64_t, kMaxDamage>& hist, std::int64_t runs, int health) {
  std::int64_t n = 0;
  for (int d = std::clamp(health, 0, kMaxDamage - 1); d < kMaxDamage; ++d) n += hist[d];
  return runs ? static_cast<double>(n) / static_cast<double>(runs) : 0.0;
}

}  // namespace

Odds simulate(const Combat& combat, const Options& opts) {
  const auto started = std::chrono::steady_clock::now();
  Odds odds;
  FightSetup setup;
  setup.boards[0] = board_from(combat.player.board, odds.unmodeled);
  setup.boards[1] = board_from(combat.opponent.board, odds.unmodeled);
  side_extras(combat.player, odds.unmodeled);
  side_extras(combat.opponent, odds.unmodeled);
  if (combat.teammates_unknown) add_unmodeled(odds.unmodeled, "teammate");
  setup.teammate_waiting[0] = combat.player.teammate_waiting;
  setup.teammate_waiting[1] = combat.opponent.teammate_waiting;
  setup.tavern_tier[0] = combat.player.tier.value_or(usual_tier(combat.round));
  setup.tavern_tier[1] = combat.opponent.tier.value_or(usual_tier(combat.round));
  setup.damage_cap = combat.damage_cap.value_or(0);
  setup.hero_power[0] = hero_power(combat.player.hero_power);
  setup.hero_power[1] = hero_power(combat.opponent.hero_power);
  odds.modeled = odds.unmodeled.empty();

  const int runs = std::max(0, opts.runs);
  const int blocks = (runs + kBlockRuns - 1) / kBlockRuns;
  const int threads = std::clamp(opts.threads, 1, std::max(1, blocks));
  std::vector<Tally> tallies(static_cast<std::size_t>(threads));
  std::atomic<int> next_block{0};
  std::atomic<bool> stopped{false};
  auto work = [&](Tally& tally) {
    for (int block; (block = next_block.fetch_add(1)) < blocks;) {
      if (opts.cancel && opts.cancel->load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      // Each block has its own stream, so the thread that plays it does not matter.
      std::uint64_t state = opts.seed ^ (0x5851f42d4c957f2dULL * static_cast<std::uint64_t>(block + 1));
      Rng rng(splitmix64(state));
      const int n = std::min(kBlockRuns, runs - block * kBlockRuns);
      for (int r = 0; r < n; ++r) {
        const FightOutcome out = play_fight(setup, rng);
        const int d = std::min(out.damage, kMaxDamage - 1);
        if (out.winner == 0) {
          ++tally.win, ++tally.dealt[d], ++tally.taken[0];
        } else if (out.winner == 1) {
          ++tally.loss, ++tally.taken[d], ++tally.dealt[0];
        } else {
          ++tally.tie, ++tally.dealt[0], ++tally.taken[0];
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, std::ref(tallies[static_cast<std::size_t>(t)]));
  work(tallies[0]);
  for (auto& th : pool) th.join();

  Tally all;
  for (const auto& t : tallies) all.add(t);
  const std::int64_t played = all.win + all.tie + all.loss;
  odds.runs = static_cast<int>(played);
  odds.cancelled = stopped.load();
  if (played > 0) {
    odds.win = static_cast<double>(all.win) / static_cast<double>(played);
    odds.tie = static_cast<double>(all.tie) / static_cast<double>(played);
    odds.loss = static_cast<double>(all.loss) / static_cast<double>(played);
  }
  odds.damage_dealt = spread(all.dealt, played);
  odds.damage_taken = spread(all.taken, played);
  if (combat.opponent.health) odds.lethal_dealt = at_least(all.dealt, played, std::max(1, *combat.opponent.health));
  if (combat.player.health) odds.lethal_taken = at_least(all.taken, played, std::max(1, *combat.player.health));
  odds.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return odds;
}

}  // namespace kvn_sim
