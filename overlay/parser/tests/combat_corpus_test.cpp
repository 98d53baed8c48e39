// Every fight of the real logs gives the boards and the result their golden
// file records: the repository's logs always, the larger collection beside the
// checkout where there is one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FightLog {
  fs::path base;  // the log without ".log"
};

// A folder that cannot be opened gives an empty list, since the error code makes the iterator an
// end iterator instead of throwing. Directory order is unspecified, so the list is sorted to keep
// the order of the tests stable.
std::vector<FightLog> fight_logs_in(const fs::path& corpus) {
  std::vector<FightLog> logs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(corpus / "logs", ec)) {
    const std::string name = e.path().filename().string();
    const std::string suffix = ".combats.jsonl";
    // "a.combats.jsonl" gives the base "a"; a file named just ".combats.jsonl" has no base and is
    // passed over.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    const fs::path base = e.path().parent_path() / name.substr(0, name.size() - suffix.size());
    if (fs::exists(base.string() + ".log")) logs.push_back({base});
  }
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  return logs;
}

std::vector<FightLog> shared_fight_logs() {
  std::error_code ec;
  // On an error, such as a missing folder, equivalent() answers false; the listing below then
  // comes back empty.
  if (fs::equivalent(KVN_CORPUS_DIR, KVN_REPO_CORPUS_DIR, ec)) return {};
  return fight_logs_in(KVN_CORPUS_DIR);
}

// Searches the whole text, so one Duos game anywhere makes the entire log count by round.
bool duos(const std::string& log) { return log.find("GameType=GT_BATTLEGROUNDS_DUO") != std::string::npos; }

// The golden's fields of a board: each minion without the extra keys.
json golden_board(const json& board) {
  // An empty board must come out as [], while a default json value would be null.
  json out = json::array();
  for (const auto& m : board) {
    out.push_back({{"card_id", m["card_id"]},
                   {"attack", m["attack"]},
                   {"health", m["health"]},
                   {"golden", m["golden"]},
                   {"keywords", m["keywords"]}});
  }
  return out;
}

// One line per fight, as the goldens write them, from kvn-parse's output: the
// fight's combat with the result that follows it. In Duos a round's fight has
// a part per pair of boards: the round's first boards and its last result.
std::vector<json> fights_of(const std::string& events, bool by_round) {
  // `game` starts at -1 so that the first game_start makes it 0. `open` holds a combat still
  // waiting for its result; one that never gets it is left out.
  std::vector<json> fights;
  int game = -1;
  std::optional<json> open;
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);) {
    const json e = json::parse(line);
    const std::string type = e["type"];
    if (type == "game_start") {
      ++game;
      // A combat left without a result must not pair with a result of the next game.
      open.reset();
    } else if (type == "combat") {
      // Once a round's first part is recorded, its later combats are skipped. Combat, loss of 2,
      // combat, win of 5 in one round give one fight: the first boards with a win of 5.
      if (by_round && !fights.empty() && fights.back()["game"] == game && fights.back()["round"] == e["round"]) {
        continue;
      }
      open = json{{"game", game},
                  {"round", e["round"]},
                  {"opponent_hero", e["opponent_hero"]},
                  {"player_board", golden_board(e["player_board"])},
                  {"opponent_board", golden_board(e["opponent_board"])}};
    } else if (type == "combat_result") {
      if (open) {
        json fight = *open;
        fight["outcome"] = e["outcome"];
        fight["damage"] = e["damage"];
        fights.push_back(fight);
        // Reached when no combat is open: in Duos the later result replaces the recorded one,
        // otherwise it is dropped.
        open.reset();
      } else if (by_round && !fights.empty() && fights.back()["round"] == e["round"]) {
        fights.back()["outcome"] = e["outcome"];
        fights.back()["damage"] = e["damage"];
      }
    }
  }
  return fights;
}

class Fights : public testing::TestWithParam<FightLog> {};

TEST_P(Fights, KvnParseGivesEachGoldenFight) {
  const fs::path& base = GetParam().base;
  const std::string log = kvn_test::read_all(base.string() + ".log");
  ASSERT_FALSE(log.empty());
  std::vector<json> golden;
  std::istringstream in(kvn_test::read_all(base.string() + ".combats.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) golden.push_back(json::parse(line));
  }
  ASSERT_FALSE(golden.empty());

  // mkdtemp() writes the folder's final name over the X's, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/kvn-fights-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string cmd = std::string(KVN_PARSE_EXE) + " '" + base.string() + ".log' >" + (dir / "out").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto got = fights_of(kvn_test::read_all((dir / "out").string()), duos(log));
  fs::remove_all(dir);

  // The loop below indexes `got` by the golden's positions, so unequal sizes must stop the test
  // here.
  ASSERT_EQ(got.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) {
    // Only fields the golden has are compared. A field missing from `got` reads as null and so
    // differs from a golden value.
    for (const auto& [field, want] : golden[i].items()) {
      EXPECT_EQ(got[i][field], want) << "fight " << i << " field " << field;
    }
  }
}

// GoogleTest takes only letters, digits and underscores in these names: "bg-2024-a" becomes
// "bg_2024_a". The cast is needed because isalnum() is undefined for negative values.
std::string test_name(const testing::TestParamInfo<FightLog>& info) {
  std::string n = info.param.base.filename().string();
  std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Repository, Fights, testing::ValuesIn(fight_logs_in(KVN_REPO_CORPUS_DIR)), test_name);
INSTANTIATE_TEST_SUITE_P(Logs, Fights, testing::ValuesIn(shared_fight_logs()), test_name);
// GoogleTest fails a parameterised suite that ends up with no cases, which happens when both
// folders give empty lists.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Fights);

// An empty list of fights is tolerated above, so this test makes sure that these three golden
// files are there.
TEST(RepositoryFights, TheGamesThatReachTheirEndHaveTheirFights) {
  for (const char* name : {"bg-2021-12-01_37ba6378b1", "bg-2020-09-08_6ba5467449", "bg-2019-11-10_6658205029"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(KVN_REPO_CORPUS_DIR) / "logs" / (std::string(name) + ".combats.jsonl")))
        << name;
  }
}

}  // namespace
