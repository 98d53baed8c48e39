// The history database: what it keeps, how it migrates, and what it does with
// a file it cannot read or a database another process holds.
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "kvn_overlay/history_store.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using history::Store;
using kvn_parser::GameRecord;

// Builds a complete record with one card and no anomaly, fights or seed. The hero is moved into
// the record first and then read back from there for the heroes offered, as the parameter no
// longer holds it.
GameRecord game(std::string key, std::string started, std::uint8_t place, std::string hero = "BG20_HERO_102") {
  GameRecord g;
  g.key = std::move(key);
  g.started = std::move(started);
  g.hero = std::move(hero);
  g.placement = place;
  g.heroes_offered = {g.hero, "TB_BaconShop_HERO_62"};
  g.cards = {"BGS_004"};
  g.turns = 9;
  g.tier = 4;
  return g;
}

// Runs statements over a connection of its own, past Store, to prepare a file as something else
// would have left it. One call takes several statements separated by semicolons. A failed ASSERT
// here leaves only this helper, not the test that called it.
void sql(const fs::path& file, const char* text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, text, nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST(HistoryStore, RecordsEachKeyOnceAndListsNewestFirst) {
  TempDir dir;
  auto store = Store::open(dir.path() / "h.sqlite3");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schema_version(), history::kSchemaVersion);
  // The keys go in as 1, 3, 2, so neither the order of adding nor its reverse gives the list
  // expected below.
  EXPECT_TRUE(store->add(game("1", "2025-01-01T10:00:00", 4), std::string("undead")));
  EXPECT_TRUE(store->add(game("3", "2025-01-03T10:00:00", 1)));
  EXPECT_TRUE(store->add(game("2", "2025-01-02T10:00:00", 8)));
  // The same game again, even with other values, changes nothing.
  EXPECT_FALSE(store->add(game("1", "2025-01-01T10:00:00", 1), std::string("beasts")));
  const auto games = store->games();
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].record.key, "3");
  EXPECT_EQ(games[1].record.key, "2");
  EXPECT_EQ(games[2].record.key, "1");
  EXPECT_EQ(games[2].record.placement, 4);
  EXPECT_EQ(games[2].comp, "undead");
  // game() leaves the seed empty, but reading key "1" back yields seed 1, so the expected record
  // needs it before the two can be equal.
  auto expected = game("1", "2025-01-01T10:00:00", 4);
  expected.seed = 1;  // a decimal key is the seed
  EXPECT_EQ(games[2].record, expected);
  // The whole text is compared, which fixes the order of the keys too. A missing anomaly is
  // written as null, while a missing comp has no key at all.
  EXPECT_EQ(history::history_json(games[0]).dump(),
            R"({"key":"3","started":"2025-01-03T10:00:00","hero":"BG20_HERO_102","placement":1,"turns":9,)"
            R"("tier":4,"anomaly_dbf":null,"heroes_offered":["BG20_HERO_102","TB_BaconShop_HERO_62"],)"
            R"("trinkets_picked":[],"cards":["BGS_004"],"fights":[]})");
}

TEST(HistoryStore, KeepsEachGamesFightsAndFillsThemInForAGameRecordedWithout) {
  TempDir dir;
  auto store = Store::open(dir.path() / "h.sqlite3");
  ASSERT_TRUE(store);
  auto g = game("7", "2025-02-01T10:00:00", 3);
  ASSERT_TRUE(store->add(g));  // recorded before its fights were kept
  // The rounds are given as 2, 1, 3 on purpose: the store must return them by round, not in the
  // order they were added.
  g.fights = {{2, "TB_BaconShop_HERO_11", "loss", 7, 30, 5}, {1, "TB_BaconShop_HERO_17", "win", 3, 30, 5},
              {3, "TB_BaconShop_HERO_22", "tie", 0, std::nullopt, std::nullopt}};
  // Read again: the game stays as it was, its fights come in.
  EXPECT_FALSE(store->add(g));
  auto other = game("8", "2025-02-02T10:00:00", 1);
  other.fights = {{1, "TB_BaconShop_HERO_39", "loss", 2, 40, 0}};
  EXPECT_TRUE(store->add(other));
  const auto games = store->games();
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].record.fights, other.fights);
  ASSERT_EQ(games[1].record.fights.size(), 3u);
  EXPECT_EQ(games[1].record.fights[0].round, 1u);
  // Round 2 was first in the input and is second in the sorted list, hence index 1 against index
  // 0.
  EXPECT_EQ(games[1].record.fights[1], g.fights[0]);
  // An unknown health comes back empty and not as 0, which would be a value of its own, like the
  // armor of 0 in the other game.
  EXPECT_FALSE(games[1].record.fights[2].health);
  const std::string json = history::history_json(games[0]).dump();
  EXPECT_NE(json.find(R"("fights":[{"round":1,"opponent_hero":"TB_BaconShop_HERO_39","outcome":"loss",)"
                      R"("damage":2,"health":40,"armor":0}])"),
            std::string::npos)
      << json;
}

TEST(HistoryStore, MigratesADatabaseOfTheFirstSchema) {
  TempDir dir;
  const fs::path file = dir.path() / "h.sqlite3";
  // This table has no columns for trinkets or comp, and there is no place for fights. The
  // user_version of 1 is stored in the file itself and marks it as the first schema.
  sql(file,
      "CREATE TABLE games (key TEXT PRIMARY KEY NOT NULL, started TEXT NOT NULL DEFAULT '',"
      " session_date TEXT NOT NULL DEFAULT '', first_timestamp TEXT NOT NULL DEFAULT '',"
      " hero TEXT NOT NULL DEFAULT '', heroes_offered TEXT NOT NULL DEFAULT '[]', anomaly_dbf INTEGER,"
      " tier INTEGER NOT NULL DEFAULT 0, turns INTEGER NOT NULL DEFAULT 0, placement INTEGER,"
      " cards TEXT NOT NULL DEFAULT '[]', recorded_at TEXT NOT NULL DEFAULT '');"
      "INSERT INTO games (key, started, hero, placement, turns, tier, anomaly_dbf, cards)"
      " VALUES ('h0011223344556677', '2024-05-01T20:00:00', 'TB_BaconShop_HERO_12', 2, 11, 5, 99, '[\"BGS_004\"]');"
      "PRAGMA user_version = 1;");
  auto store = Store::open(file);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schema_version(), history::kSchemaVersion);
  // An empty notice means the file was migrated where it is, not moved aside and replaced by a new
  // one.
  EXPECT_EQ(store->notice(), "");
  auto games = store->games();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].record.key, "h0011223344556677");
  EXPECT_EQ(games[0].record.placement, 2);
  EXPECT_EQ(games[0].record.anomaly, 99u);
  EXPECT_EQ(games[0].record.cards, std::vector<std::string>{"BGS_004"});
  EXPECT_TRUE(games[0].record.trinkets_picked.empty());
  EXPECT_FALSE(games[0].comp);
  // The key begins with a letter, so unlike "1" it is not a decimal number and gives no seed.
  EXPECT_FALSE(games[0].record.seed);
  // The new game fills just what the first schema could not hold: trinkets, fights and a comp.
  auto g = game("5", "2024-05-02T20:00:00", 3);
  g.trinkets_picked = {"BG30_MagicItem_426"};
  g.fights = {{1, "TB_BaconShop_HERO_17", "win", 2, 30, 0}};
  EXPECT_TRUE(store->add(g, std::string("elementals")));
  // Without the reset the assignment below would open the second store while the first is still
  // open. Closing first makes the second one read what is really on disk.
  store.reset();
  // Opening again migrates nothing more and keeps both.
  store = Store::open(file);
  ASSERT_TRUE(store);
  games = store->games();
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].record.trinkets_picked, g.trinkets_picked);
  EXPECT_EQ(games[0].record.fights, g.fights);
  EXPECT_EQ(games[0].comp, "elementals");
}

TEST(HistoryStore, UnreadableFileIsMovedAsideAndANewOneStarted) {
  // The first text fails at the header. The second has the right 16 byte SQLite header with
  // nonsense behind it, so looking at the header alone would not find it out. The zero byte is
  // added separately because a string built from a literal ends at the first one.
  for (const std::string& garbage : {std::string("this is not a database at all, just text\n"),
                                    std::string("SQLite format 3") + std::string(1, '\0') + std::string(4000, 'x')}) {
    TempDir dir;
    const fs::path file = dir.path() / "history.sqlite3";
    write_file(file, garbage);
    std::string error;
    auto store = Store::open(file, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_NE(store->notice().find("moved to history.sqlite3.corrupt-"), std::string::npos) << store->notice();
    EXPECT_TRUE(store->add(game("1", "2025-01-01T10:00:00", 4)));
    EXPECT_EQ(store->games().size(), 1u);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("history.sqlite3.corrupt-")) {
        ++aside;
        // The file is kept byte for byte under its new name, so its owner can still try to rescue
        // it.
        EXPECT_EQ(read_file(e.path()), garbage);
      }
    }
    EXPECT_EQ(aside, 1);
    // A reader never moves anything.
    write_file(dir.path() / "other.sqlite3", garbage);
    EXPECT_FALSE(Store::open(dir.path() / "other.sqlite3", nullptr, true));
    EXPECT_TRUE(fs::exists(dir.path() / "other.sqlite3"));
  }
}

TEST(HistoryStore, ConcurrentReadersSeeWholeGamesWhileOneWrites) {
  TempDir dir;
  const fs::path file = dir.path() / "h.sqlite3";
  // This store creates the database and closes again at the end of the statement, so the readers
  // find the tables in place before the writer starts.
  ASSERT_TRUE(Store::open(file));
  constexpr int kGames = 150;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Each reader opens its own read-only store on its own thread. Problems are added to an atomic
    // counter, which the test looks at after all threads have ended.
    readers.emplace_back([&] {
      auto store = Store::open(file, nullptr, true);
      if (!store) return void(++failures);
      std::size_t last = 0;
      while (!done) {
        try {
          const auto games = store->games();
          if (games.size() < last) ++failures;  // never goes back
          for (const auto& g : games) {
            // Every game written below has one card and a placement, so a row with anything else
            // was seen half written.
            if (g.record.cards.size() != 1 || !g.record.placement) ++failures;
          }
          last = games.size();
        } catch (const std::exception&) {
          // A reader turned away because the database is busy ends up here and counts as a
          // failure: reading must go on while another writes.
          ++failures;
        }
      }
    });
  }
  {
    auto store = Store::open(file);
    ASSERT_TRUE(store);
    // All games share one start time and differ by key. The placement runs from 1 to 8 and round
    // again: i = 7 gives 8, i = 8 gives 1.
    for (int i = 0; i < kGames; ++i) ASSERT_TRUE(store->add(game(std::to_string(i), "2025-02-01T10:00:00", 1 + i % 8)));
  }
  // Set only after the last write and the closing of the writer's store, so the readers are busy
  // for the whole time of writing.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Store::open(file)->games().size(), static_cast<std::size_t>(kGames));
}

TEST(HistoryStore, ALockedDatabaseIsWaitedFor) {
  TempDir dir;
  const fs::path file = dir.path() / "h.sqlite3";
  auto store = Store::open(file);
  ASSERT_TRUE(store);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // The second connection now holds the lock that keeps any other from writing, until its COMMIT.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock has to be released from another thread, because add() keeps this one waiting. The
  // connection is closed only after the join, when that thread is done with it.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(store->add(game("1", "2025-01-01T10:00:00", 4)));  // waits for the lock, then writes
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(store->games().size(), 1u);
}

}  // namespace
}  // namespace kvn::test
