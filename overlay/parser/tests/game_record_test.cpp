/*
 * Checks the records of finished games from two sides. The corpus tests read whole logs with
 * read_game_records and compare the result with the .events.jsonl and .combats.jsonl files beside
 * them, which golden_games and field take apart by plain text search. The GameRecorder tests
 * mostly build their input from small_game, whose lines record_lines feeds to a recorder one at a
 * time, so an expected value can be traced to the line that caused it. Several of them edit
 * small_game's lines by position, which ties them to its order.
 */
#include "kvn_parser/game_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

#include "log_lines.hpp"
#include "test_util.hpp"

namespace fs = std::filesystem;
using kvn_parser::GameRecord;
using kvn_parser::GameRecorder;
using namespace kvn_test;

namespace {

const fs::path kLogs = fs::path(KVN_CORPUS_DIR) / "logs";

// The builders return lines without a newline, so it is added here. Finished games are taken only
// after the last line, so a game still open then yields nothing. An empty date leaves started
// empty.
std::vector<GameRecord> record_lines(const std::vector<std::string>& lines, std::string date = {}) {
  GameRecorder r(std::move(date));
  for (const auto& l : lines) r.feed_line(l + "\n");
  return r.take_finished();
}

// What the golden events say about each finished game of a log.
struct Golden {
  // Stays empty when the event gives the seed as null.
  std::optional<std::uint64_t> seed;
  std::vector<std::string> heroes;
  std::string hero;
  unsigned tier = 0;
  // Kept as the event's raw text, so a game without a placement compares equal to what place_text
  // gives.
  std::string place = "null";
};

// Returns the raw text of the first value under the key, or an empty string if the key is absent.
// Strings keep their quotes: for {"type":"tech_level","level":3}, type gives "tech_level" with
// both quotes and level gives 3. This is no JSON parser: a plain value ends at the first comma or
// closing brace, so it must contain neither.
std::string field(const std::string& line, const std::string& key) {
  const auto at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return {};
  // The 3 covers the key's two quotes and the colon.
  auto from = at + key.size() + 3;
  auto to = line.find_first_of(",}", from);
  // An array has commas between its elements, so it runs to its closing bracket, which is kept.
  if (line[from] == '[') to = line.find(']', from) + 1;
  return line.substr(from, to - from);
}

// cur is set only between a game_start and its game_over. A new game_start replaces a game still
// open, and one open at the end of the file is never pushed, so partial games drop out just as
// they must from the records.
std::vector<Golden> golden_games(const fs::path& events) {
  std::vector<Golden> out;
  std::optional<Golden> cur;
  std::ifstream in(events);
  for (std::string line; std::getline(in, line);) {
    const std::string type = field(line, "type");
    if (type == "\"game_start\"") {
      cur = Golden{};
      const std::string seed = field(line, "seed");
      // stoull throws on the text null, so that case leaves the seed empty.
      if (seed != "null") cur->seed = std::stoull(seed);
    } else if (!cur) {
      // Events before the first start or after a game's end belong to no game.
      continue;
    } else if (type == "\"heroes_offered\"") {
      // A later offer replaces the earlier one instead of adding to it.
      cur->heroes.clear();
      std::string list = field(line, "card_ids");
      // q stands on an element's opening quote; the inner find reaches its closing quote and the
      // outer one the next opening quote. In ["A","B"] q is 1, the closing quote is at 3 and the
      // next q is 5, so the first element is the one character at 2. An empty array has no quote
      // and adds nothing.
      for (std::size_t q = list.find('"'); q != std::string::npos; q = list.find('"', list.find('"', q + 1) + 1)) {
        cur->heroes.push_back(list.substr(q + 1, list.find('"', q + 1) - q - 1));
      }
    } else if (type == "\"hero_picked\"") {
      const std::string v = field(line, "card_id");
      // Cuts off the quotes that field leaves on a string.
      cur->hero = v.substr(1, v.size() - 2);
    } else if (type == "\"tech_level\"") {
      // Keeps the highest level seen, whatever order the events come in.
      cur->tier = std::max(cur->tier, static_cast<unsigned>(std::stoul(field(line, "level"))));
    } else if (type == "\"game_over\"") {
      cur->place = field(line, "place");
      out.push_back(*cur);
      // Closes the game, so that later events are skipped until the next start.
      cur.reset();
    }
  }
  return out;
}

// Spells the placement as the golden events do, a bare number or null, so both sides compare as
// text.
std::string place_text(const GameRecord& r) { return r.placement ? std::to_string(+*r.placement) : "null"; }

}  // namespace

// Every log of the corpus: one record per finished Battlegrounds game, matching
// its golden events; partial games and constructed games give none.
TEST(GameRecordCorpus, EachFinishedGameOnceWithItsPlacement) {
  int finished_total = 0;
  // Shared by all logs, so a key repeated in another file fails as well as one repeated within a
  // file.
  std::set<std::string> keys;
  for (const auto& entry : fs::directory_iterator(kLogs)) {
    if (entry.path().extension() != ".log") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto read = kvn_parser::read_game_records(entry.path());
    ASSERT_EQ(read.error, "");
    auto events = entry.path();
    // Only the last extension is swapped: x.log becomes x.events.jsonl.
    events.replace_extension(".events.jsonl");
    const auto golden = golden_games(events);
    // Must stop the test on a mismatch, because the loop below indexes read.games by the golden
    // count.
    ASSERT_EQ(read.games.size(), golden.size());
    // Checked apart from the golden file, so golden events that wrongly held a finished game could
    // not let a constructed one pass.
    if (entry.path().filename().string().starts_with("constructed-")) {
      EXPECT_TRUE(read.games.empty());
    }
    for (std::size_t i = 0; i < golden.size(); ++i) {
      const GameRecord& r = read.games[i];
      EXPECT_EQ(place_text(r), golden[i].place);
      EXPECT_EQ(r.seed, golden[i].seed);
      EXPECT_EQ(r.heroes_offered, golden[i].heroes);
      EXPECT_EQ(r.hero, golden[i].hero);
      EXPECT_EQ(r.tier, golden[i].tier);
      if (r.seed) {
        EXPECT_EQ(r.key, std::to_string(*r.seed));
      } else {
        // Without a seed the key is an h followed by 16 more characters.
        EXPECT_EQ(r.key.size(), 17u);
        EXPECT_EQ(r.key[0], 'h');
      }
      EXPECT_FALSE(r.first_timestamp.empty());
      EXPECT_GT(r.turns, 0u);
      EXPECT_TRUE(keys.insert(r.key).second) << "key seen twice: " << r.key;
      ++finished_total;
    }
  }
  // The loop would pass without checking anything if the folder held no logs; the fixed total
  // rules that out.
  EXPECT_EQ(finished_total, 3);
}

// A finished game keeps the player's fights as the reference reading of the
// log decided them: round, opponent, outcome and damage.
TEST(GameRecordCorpus, FinishedGamesKeepTheirFightsAsTheyWereDecided) {
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(kLogs)) {
    if (entry.path().extension() != ".log") continue;
    auto fights_file = entry.path();
    fights_file.replace_extension(".combats.jsonl");
    // Logs without a fights file beside them are left out of the comparison.
    if (!fs::exists(fights_file)) continue;
    const auto read = kvn_parser::read_game_records(entry.path());
    // The fights file is read below as one list and compared with a single game, so a log with
    // none or several cannot be matched to it.
    if (read.games.size() != 1) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::vector<std::string> expected, got;
    std::ifstream in(fights_file);
    for (std::string line; std::getline(in, line);) {
      // Drops spaces and quotes so that the values match the plain strings and numbers of the
      // record's fights.
      const auto text = [&](const std::string& key) {
        std::string v = field(line, key);
        v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
        v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
        return v;
      };
      expected.push_back(text("round") + " " + text("opponent_hero") + " " + text("outcome") + " " +
                         text("damage"));
    }
    for (const auto& f : read.games[0].fights) {
      got.push_back(std::to_string(f.round) + " " + f.opponent_hero + " " + f.outcome + " " +
                    std::to_string(f.damage));
      EXPECT_TRUE(f.health.has_value());
    }
    // The 2019 client reports the game's end before its last fight's lines:
    // that fight is not the game's, every earlier one is.
    ASSERT_GE(got.size() + 1, expected.size());
    // Cuts the one fight that may be missing at the end: with 7 fights read and 8 expected, the
    // eighth is dropped. If more were read than expected, this pads with empty strings instead and
    // the comparison fails.
    expected.resize(got.size());
    EXPECT_EQ(got, expected);
    ++compared;
  }
  EXPECT_EQ(compared, 3);  // the corpus's games that reach their end
}

TEST(GameRecordCorpus, ReadingAgainOrWithOtherLineEndingsGivesTheSameKeys) {
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("kvn-record-" + std::to_string(::getpid()));
  fs::create_directories(dir / "Hearthstone_2020_09_08_20_00_01");
  for (const char* name : {"bg-2019-11-10_6658205029.log", "bg-2020-09-08_6ba5467449.log"}) {
    SCOPED_TRACE(name);
    const auto first = kvn_parser::read_game_records(kLogs / name);
    const auto again = kvn_parser::read_game_records(kLogs / name);
    ASSERT_EQ(first.games.size(), 1u);
    EXPECT_EQ(first.games, again.games);

    // The same game copied into a session folder with CRLF endings.
    std::string text = read_all((kLogs / name).string()), crlf;
    // Puts a carriage return before each newline and leaves all other bytes alone.
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const fs::path copy = dir / "Hearthstone_2020_09_08_20_00_01" / "Power.log";
    // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
    // statement, so the copy is complete before it is read, and the second log overwrites the
    // first.
    std::ofstream(copy, std::ios::binary) << crlf;
    const auto copied = kvn_parser::read_game_records(copy);
    ASSERT_EQ(copied.games.size(), 1u);
    EXPECT_EQ(copied.games[0].key, first.games[0].key);
    // The date comes from the session folder, also for the log whose own name says 2019.
    EXPECT_EQ(copied.games[0].session_date, "2020-09-08");
    EXPECT_EQ(copied.games[0].started.substr(0, 11), "2020-09-08T");
  }
  fs::remove_all(dir);
}

TEST(GameRecordCorpus, MissingFileIsAnError) {
  const auto read = kvn_parser::read_game_records(kLogs / "no-such.log");
  EXPECT_NE(read.error, "");
  EXPECT_TRUE(read.games.empty());
}

namespace {

// Overwrites the eight characters after "D ", where the clock stands, and keeps the fraction:
// 23:10:00 turns 21:54:56.7392846 into 23:10:00.7392846. The time must have exactly eight
// characters or the old clock is not replaced cleanly.
std::vector<std::string> at(const std::string& time, std::vector<std::string> lines) {
  for (auto& l : lines) l.replace(2, 8, time);
  return lines;
}

// A small but whole Battlegrounds game: offer, pick, a shop, a trinket offer
// and pick, tiers, placement, game over.
std::vector<std::string> small_game(const std::string& seed, const std::string& time = "21:54:56") {
  const std::string hero = "BG20_HERO_102";
  // Other tests reach into this list by position: index 1 is the seed, index 3 the game type and
  // the last line the end of the game. Keep those places when adding lines.
  return at(time, {
                      create_game(),
                      header_tag("GAME_SEED", seed),
                      header_tag("BACON_GLOBAL_ANOMALY_DBID", "101"),
                      game_type("GT_BATTLEGROUNDS"),
                      choices_header("MULLIGAN"),
                      choice("TB_BaconShop_HERO_62", 75),
                      choice(hero, 77),
                      send_choices("MULLIGAN"),
                      chosen(hero, 77),
                      game_entity("TURN", "1"),
                      tag_change(hero, 77, "PLAY", 2, "PLAYER_TECH_LEVEL", "2"),
                      options_header(1),
                      option("TB_BaconShop_DragBuy"),
                      target("BG_CFM_315", 501),
                      target("BG_EX1_506", 502),
                      options_header(2),
                      game_entity("TURN", "2"),
                      game_entity("TURN", "3"),
                      choices_header("GENERAL"),
                      choice("BG30_MagicItem_426", 601),
                      choice("BG32_MagicItem_416", 602),
                      send_choices("GENERAL"),
                      chosen("BG32_MagicItem_416", 602),
                      tag_change(hero, 77, "PLAY", 2, "PLAYER_TECH_LEVEL", "4"),
                      game_entity("TURN", "4"),
                      game_entity("TURN", "5"),
                      tag_change(hero, 77, "PLAY", 2, "PLAYER_LEADERBOARD_PLACE", "3"),
                      game_entity("STEP", "FINAL_GAMEOVER"),
                  });
}

}  // namespace

// Several values change during the game and show which one is kept: the tier goes from 2 to 4 and
// 4 is recorded, while TURN reaches 5 and 3 turns are recorded. The cards are the two option
// targets; the option's own main entity is not among them.
TEST(GameRecorder, RecordsEveryFieldOfAWholeGame) {
  const auto records = record_lines(small_game("4242"), "2024-02-28");
  ASSERT_EQ(records.size(), 1u);
  const GameRecord& r = records[0];
  EXPECT_EQ(r.key, "4242");
  EXPECT_EQ(r.started, "2024-02-28T21:54:56");
  EXPECT_EQ(r.first_timestamp, "21:54:56.7392846");
  EXPECT_EQ(r.heroes_offered, (std::vector<std::string>{"TB_BaconShop_HERO_62", "BG20_HERO_102"}));
  EXPECT_EQ(r.hero, "BG20_HERO_102");
  EXPECT_EQ(r.anomaly, 101u);
  EXPECT_EQ(r.tier, 4);
  EXPECT_EQ(r.turns, 3u);
  EXPECT_EQ(r.placement, 3);
  EXPECT_EQ(r.trinkets_offered, (std::vector<std::string>{"BG30_MagicItem_426", "BG32_MagicItem_416"}));
  EXPECT_EQ(r.trinkets_picked, (std::vector<std::string>{"BG32_MagicItem_416"}));
  EXPECT_EQ(r.cards, (std::vector<std::string>{"BG_CFM_315", "BG_EX1_506"}));
  // Thirty characters reach just into the third member's name, enough to show that the key is
  // written as a string and the seed as a number.
  EXPECT_EQ(kvn_parser::to_json(r).substr(0, 30), R"({"key":"4242","seed":4242,"ses)");
}

TEST(GameRecorder, GamesWithoutEndOrNotBattlegroundsAreNoRecords) {
  auto unfinished = small_game("1");
  // Takes away the FINAL_GAMEOVER line.
  unfinished.pop_back();
  auto ranked = small_game("2");
  ranked[3] = at("21:54:56", {game_type("GT_RANKED")})[0];
  auto lines = unfinished;
  // All three games go through one recorder, so nothing left over from the unfinished or the
  // ranked game may leak into the last.
  lines.insert(lines.end(), ranked.begin(), ranked.end());
  const auto last = small_game("3");
  lines.insert(lines.end(), last.begin(), last.end());
  const auto records = record_lines(lines);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "3");
  EXPECT_EQ(records[0].started, "");  // no session date known
}

// The lines carry a clock but no date, so the step back from 23:10 to 00:20 is the only sign of
// midnight. Starting on December 31 makes the month and the year roll over too.
TEST(GameRecorder, GameAfterMidnightIsDatedTheNextDay) {
  auto lines = small_game("7", "23:10:00");
  const auto second = small_game("8", "00:20:00");
  lines.insert(lines.end(), second.begin(), second.end());
  const auto records = record_lines(lines, "2024-12-31");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].started, "2024-12-31T23:10:00");
  EXPECT_EQ(records[1].started, "2025-01-01T00:20:00");
}

TEST(GameRecorder, ALogDatedByItsLastLineDatesEachGameBackByTheMidnightsAfterIt) {
  const fs::path file = fs::temp_directory_path() / ("kvn-dated-" + std::to_string(::getpid()) + ".log");
  // The clock steps back twice across the four games, from 23:10 to 00:20 and from 23:50 to 01:00.
  // Counted back from a last line on January 2, the first game therefore began on December 31.
  auto lines = small_game("7", "23:10:00");
  for (const auto& more : {small_game("8", "00:20:00"), small_game("9", "23:50:00"), small_game("10", "01:00:00")}) {
    lines.insert(lines.end(), more.begin(), more.end());
  }
  {
    // The inner scope closes the stream, so the whole file is on disk before it is read.
    std::ofstream out(file, std::ios::binary);
    for (const auto& l : lines) out << l << "\n";
  }
  struct Case {
    std::string date;
    // Says which end of the log the date belongs to.
    kvn_parser::DateOf of;
    std::vector<std::string> started;
  };
  const std::vector<Case> cases = {
      {"2025-01-02", kvn_parser::DateOf::last_line,
       {"2024-12-31T23:10:00", "2025-01-01T00:20:00", "2025-01-01T23:50:00", "2025-01-02T01:00:00"}},
      {"2024-03-02", kvn_parser::DateOf::last_line,  // back over a leap day
       {"2024-02-29T23:10:00", "2024-03-01T00:20:00", "2024-03-01T23:50:00", "2024-03-02T01:00:00"}},
      // The file was written last at 01:30 on the 2nd: the last line (01:00) too.
      {"2025-01-02T01:30:00", kvn_parser::DateOf::last_line,
       {"2024-12-31T23:10:00", "2025-01-01T00:20:00", "2025-01-01T23:50:00", "2025-01-02T01:00:00"}},
      // Written last at 00:30 on the 3rd, but the last line says 01:00: that was the 2nd.
      {"2025-01-03T00:30:00", kvn_parser::DateOf::last_line,
       {"2024-12-31T23:10:00", "2025-01-01T00:20:00", "2025-01-01T23:50:00", "2025-01-02T01:00:00"}},
      {"2024-12-31", kvn_parser::DateOf::first_line,
       {"2024-12-31T23:10:00", "2025-01-01T00:20:00", "2025-01-01T23:50:00", "2025-01-02T01:00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const auto read = kvn_parser::read_game_records(file, c.date, c.of);
    std::vector<std::string> started;
    for (const auto& g : read.games) started.push_back(g.started);
    EXPECT_EQ(started, c.started);
    ASSERT_FALSE(read.games.empty());
    // The session date is the day of the first game, even when the date passed in is that of the
    // last line.
    EXPECT_EQ(read.games[0].session_date, c.started[0].substr(0, 10));
  }
  fs::remove(file);
}

TEST(GameRecorder, WithoutSeedTheKeyIsADigestOfTheOpeningLines) {
  // The two games differ only in their clock, by one second, which must be enough to give
  // different keys.
  auto a = small_game("1"), b = small_game("1", "21:54:57");
  a.erase(a.begin() + 1);  // no GAME_SEED
  b.erase(b.begin() + 1);
  // The same lines are recorded twice to show that the key depends on the input alone.
  const auto ra = record_lines(a), ra2 = record_lines(a), rb = record_lines(b);
  ASSERT_EQ(ra.size(), 1u);
  ASSERT_EQ(rb.size(), 1u);
  EXPECT_EQ(ra[0].key, ra2[0].key);
  EXPECT_NE(ra[0].key, rb[0].key);
  EXPECT_EQ(ra[0].key[0], 'h');
}

// Only the path's text matters; none of these files is created. A date counts when its separators
// agree, its month and day can exist and no further digit touches it.
TEST(GameRecorder, SessionDateOfFolderNames) {
  const std::map<std::string, std::string> cases = {
      {"/x/Hearthstone_2021_12_01_13_54_12/Power.log", "2021-12-01"},
      {"Hearthstone_2025_04_29/Power.log", "2025-04-29"},
      {"/x/Logs/Power.log", ""},
      {"/x/Hearthstone_20a1_12_01/Power.log", ""},
      {"Power.log", ""},
      // A log kept under a dated name of its own.
      {"/x/logs/bg-2019-11-10_6658205029.log", "2019-11-10"},
      {"/x/Power_2021_12_01.log", "2021-12-01"},
      {"/x/Hearthstone_2021_12_01_13_54_12/bg-2019-11-10.log", "2021-12-01"},  // the folder first
      {"/x/Hearthstone_x/bg-2019-11-10.log", "2019-11-10"},
      {"/x/game-2021-13-01.log", ""},  // no 13th month
      {"/x/game-2021-12-00.log", ""},
      {"/x/game-2021-12_01.log", ""},  // mixed separators
      {"/x/12019-11-10.log", ""},      // part of a longer number
      {"/x/2019-11-105.log", ""},
      {"/x/build-20191110.log", ""},
  };
  for (const auto& [path, date] : cases) EXPECT_EQ(kvn_parser::session_date_of(path), date) << path;
}
