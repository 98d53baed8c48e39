#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "kvn_overlay/history.hpp"
#include "kvn_overlay/history_command_line.hpp"
#include "kvn_overlay/history_import.hpp"
#include "kvn_overlay/history_store.hpp"
#include "kvn_parser/regular_file.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using history::Store;
using kvn_parser::GameRecord;

const fs::path kLogs = fs::path(KVN_CORPUS_DIR) / "logs";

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
  auto expected = game("1", "2025-01-01T10:00:00", 4);
  expected.seed = 1;  // a decimal key is the seed
  EXPECT_EQ(games[2].record, expected);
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
  EXPECT_EQ(games[1].record.fights[1], g.fights[0]);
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
  EXPECT_EQ(store->notice(), "");
  auto games = store->games();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].record.key, "h0011223344556677");
  EXPECT_EQ(games[0].record.placement, 2);
  EXPECT_EQ(games[0].record.anomaly, 99u);
  EXPECT_EQ(games[0].record.cards, std::vector<std::string>{"BGS_004"});
  EXPECT_TRUE(games[0].record.trinkets_picked.empty());
  EXPECT_FALSE(games[0].comp);
  EXPECT_FALSE(games[0].record.seed);
  auto g = game("5", "2024-05-02T20:00:00", 3);
  g.trinkets_picked = {"BG30_MagicItem_426"};
  g.fights = {{1, "TB_BaconShop_HERO_17", "win", 2, 30, 0}};
  EXPECT_TRUE(store->add(g, std::string("elementals")));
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
  ASSERT_TRUE(Store::open(file));
  constexpr int kGames = 150;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      auto store = Store::open(file, nullptr, true);
      if (!store) return void(++failures);
      std::size_t last = 0;
      while (!done) {
        try {
          const auto games = store->games();
          if (games.size() < last) ++failures;  // never goes back
          for (const auto& g : games) {
            if (g.record.cards.size() != 1 || !g.record.placement) ++failures;
          }
          last = games.size();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  {
    auto store = Store::open(file);
    ASSERT_TRUE(store);
    for (int i = 0; i < kGames; ++i) ASSERT_TRUE(store->add(game(std::to_string(i), "2025-02-01T10:00:00", 1 + i % 8)));
  }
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
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(store->add(game("1", "2025-01-01T10:00:00", 4)));  // waits for the lock, then writes
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(store->games().size(), 1u);
}

// The repository's own logs always; the larger collection beside the checkout
// too where there is one. Both hold the same three finished games.
struct CorpusCase {
  fs::path logs;
  std::size_t files;
};

std::vector<CorpusCase> corpus_cases() {
  std::vector<CorpusCase> cases = {{fs::path(KVN_REPO_CORPUS_DIR) / "logs", 5}};
  std::error_code ec;
  if (!fs::equivalent(KVN_CORPUS_DIR, KVN_REPO_CORPUS_DIR, ec)) cases.push_back({kLogs, 15});
  return cases;
}

TEST(HistoryImport, EachFinishedCorpusGameOnceAndNothingTwice) {
  for (const auto& [logs, file_count] : corpus_cases()) {
    SCOPED_TRACE(logs.string());
    TempDir dir;
    auto store = Store::open(dir.path() / "h.sqlite3");
    ASSERT_TRUE(store);
    const auto files = history::find_logs({logs});
    EXPECT_EQ(files.size(), file_count);
    std::vector<std::size_t> progress;
    auto first = history::import_files(*store, files, [&](std::size_t done, std::size_t total) {
      EXPECT_EQ(total, files.size());
      progress.push_back(done);
    });
    EXPECT_EQ(first.added, 3u);
    EXPECT_EQ(first.existing, 0u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(progress.size(), files.size());
    const auto second = history::import_files(*store, files);
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(second.existing, 3u);

    std::map<std::string, std::optional<std::uint8_t>> placements;
    for (const auto& g : store->games()) placements[g.record.hero] = g.record.placement;
    EXPECT_EQ(placements, (std::map<std::string, std::optional<std::uint8_t>>{
                              {"", std::nullopt}, {"TB_BaconShop_HERO_12", 8}, {"BG20_HERO_102", 8}}));

    // Constructed games add nothing.
    std::vector<fs::path> constructed;
    for (const auto& f : files)
      if (f.filename().string().starts_with("constructed-")) constructed.push_back(f);
    EXPECT_FALSE(constructed.empty());
    TempDir other;
    auto empty = Store::open(other.path() / "h.sqlite3");
    const auto none = history::import_files(*empty, constructed);
    EXPECT_EQ(none.added + none.existing, 0u);
    EXPECT_TRUE(none.errors.empty());
  }
}

TEST(HistoryCli, ImportsOnceAndListsNewestFirstAsJsonLines) {
  TempDir dir;
  // A folder is searched recursively; a file is taken as given.
  const fs::path nested = dir.path() / "in" / "Hearthstone_2020_09_08_20_00_00";
  fs::create_directories(nested);
  fs::copy_file(kLogs / "bg-2020-09-08_6ba5467449.log", nested / "Power.log");
  fs::copy_file(kLogs / "constructed-2025-warrior.log", dir.path() / "in" / "constructed.log");
  write_file(dir.path() / "in" / "notes.txt", "not a log");
  const std::vector<std::string> import = {"--import-logs", (dir.path() / "in").string(),
                                           (kLogs / "bg-2021-12-01_37ba6378b1.log").string()};
  std::ostringstream out, err;
  EXPECT_EQ(history::run_cli(import, dir.path() / "data", out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "2 games added, 0 already recorded\n");
  out.str("");
  EXPECT_EQ(history::run_cli(import, dir.path() / "data", out, err), 0);
  EXPECT_EQ(out.str(), "0 games added, 2 already recorded\n");

  out.str("");
  EXPECT_EQ(history::run_cli({"--history", "--json"}, dir.path() / "data", out, err), 0);
  std::istringstream lines(out.str());
  std::vector<Json> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(Json::parse(line));
  ASSERT_EQ(rows.size(), 2u);
  // The 2021 game (dated from its file) is newer than the 2020 session's.
  EXPECT_EQ(rows[0]["key"], "496858439");
  EXPECT_EQ(rows[1]["started"], "2020-09-08T21:01:13");
  EXPECT_EQ(rows[1]["hero"], "TB_BaconShop_HERO_12");
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "started", "hero", "placement", "turns", "tier", "anomaly_dbf",
                                            "heroes_offered", "trinkets_picked", "cards", "fights"}));

  std::ostringstream missing_err;
  EXPECT_EQ(history::run_cli({"--import-logs", (dir.path() / "nope.log").string()}, dir.path() / "data", out,
                             missing_err),
            1);
  EXPECT_NE(missing_err.str().find("nope.log"), std::string::npos);
  EXPECT_EQ(history::run_cli({"--import-logs"}, dir.path() / "data", out, err), 2);
  EXPECT_EQ(history::run_cli({"--history", "--xml"}, dir.path() / "data", out, err), 2);
  EXPECT_FALSE(history::run_cli({"--automation"}, dir.path() / "data", out, err));
}

TEST(HistoryCli, ImportNamesWhatIsNotARegularLogFileAndNeverBlocksOnIt) {
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.log");
  fs::create_symlink(fifo, dir.path() / "pipe-link.log");
  write_file(dir.path() / "huge.log", "D 10:00:00.0000000 GameState.DebugPrintPower() - CREATE_GAME\n");
  fs::resize_file(dir.path() / "huge.log", kvn_parser::kMaxLogBytes + 1);  // sparse
  struct Case {
    fs::path path;
    std::string why;
  };
  const std::vector<Case> cases = {
      {fifo, "not a regular file"},
      {dir.path() / "zero.log", "not a regular file"},
      {dir.path() / "pipe-link.log", "not a regular file"},
      {dir.path() / "huge.log", "larger than 4 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    std::ostringstream out, err;
    auto run = std::async(std::launch::async, [&] {
      return history::run_cli({"--import-logs", c.path.string()}, dir.path() / "data", out, err);
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked";
      while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
    EXPECT_EQ(run.get(), 1);
    EXPECT_EQ(err.str(), "kvn-overlay: " + c.path.string() + ": " + c.why + "\n");
    EXPECT_EQ(out.str(), "0 games added, 0 already recorded\n");
  }
}

// A logs folder with one session whose Power.log the test writes.
class HistoryServiceTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
    session = dir.path() / "logs" / "Hearthstone_2021_12_01_13_50_00";
    fs::create_directories(session);
  }
  void TearDown() override {
    if (auto h = app->try_state<History>()) h->stop();
  }
  std::shared_ptr<History> make_history() {
    std::weak_ptr<kvn_shell::App> weak = app;
    auto h = std::make_shared<History>(dir.path() / "data" / "history.sqlite3", dir.path() / "logs",
                                       [weak](std::string_view e, const Json& p) {
                                         if (auto a = weak.lock()) (void)a->emit(e, p);
                                       });
    app->manage(h);
    return h;
  }
  Json history() {
    auto r = call("get_history");
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.result() : Json();
  }
  fs::path session;
};

TEST_F(HistoryServiceTest, FirstStartImportsTheSessionLogsAndAnswersTheWindow) {
  fs::copy_file(kLogs / "bg-2021-12-01_37ba6378b1.log", session / "Power.log");
  make_history()->start();
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-changed", 1, std::chrono::seconds(60)));
  const Json h = history();
  ASSERT_EQ(h["games"].size(), 1u);
  EXPECT_EQ(h["games"][0]["key"], "496858439");
  EXPECT_EQ(h["games"][0]["started"], "2021-12-01T13:54:29");
  EXPECT_EQ(h["games"][0]["placement"], 8);
  EXPECT_EQ(h["notice"], nullptr);
  EXPECT_EQ(h["import"]["running"], false);
  EXPECT_EQ(h["import"]["added"], 1);
  const auto progress = app->emitted("kvn://history-import");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().payload["running"], true);
  EXPECT_EQ(progress.back().payload["done"], 1);

  // On demand again: everything is already recorded.
  ASSERT_TRUE(call("import_history").ok());
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", progress.size() + 2, std::chrono::seconds(60)));
  EXPECT_EQ(history()["import"]["existing"], 1);

  auto records = call("get_hero_records", {{"heroes", {"BG20_HERO_102_SKIN_A", "TB_BaconShop_HERO_62"}}});
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records.result().dump(), R"([{"games":1,"average":8.0},null])");
  EXPECT_FALSE(call("get_hero_records", {{"heroes", "x"}}).ok());
}

TEST_F(HistoryServiceTest, ALiveGameIsRecordedWhenItEndsWithTheOpenComp) {
  auto h = make_history();
  h->start();  // empty logs: nothing to import
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", 2));
  const std::string text = read_file(kLogs / "bg-2021-12-01_37ba6378b1.log");
  const auto end = text.find("tag=STEP value=FINAL_GAMEOVER");
  ASSERT_NE(end, std::string::npos);
  const auto cut = text.rfind('\n', end) + 1;
  write_file(session / "Power.log", text.substr(0, cut));
  h->game_over(std::string("undead"));  // not ended yet: nothing
  h->wait_for_writes();
  {
    std::ofstream(session / "Power.log", std::ios::binary | std::ios::app) << text.substr(cut);
  }
  h->game_over(std::string("beasts"));
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-changed", 1, std::chrono::seconds(60)));
  const Json games = history()["games"];
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["comp"], "beasts");
  EXPECT_EQ(games[0]["hero"], "BG20_HERO_102");
  h->game_over(std::nullopt);  // the same end again adds nothing
  EXPECT_EQ(history()["games"].size(), 1u);
}

TEST_F(HistoryServiceTest, ADatabaseSpoiledWhileRunningIsReportedThenReplaced) {
  auto h = make_history();
  h->start();
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", 2));
  h->wait_for_writes();
  const fs::path db = dir.path() / "data" / "history.sqlite3";
  ASSERT_TRUE(fs::exists(db));
  h->stop();  // nothing holds the file open now
  write_file(db, std::string(8192, 'Z'));
  fs::remove(dir.path() / "data" / "history.sqlite3-wal");

  auto again = std::make_shared<History>(db, dir.path() / "logs", [](std::string_view, const Json&) {});
  std::promise<Json> first, second;
  again->query([&](Json j) { first.set_value(std::move(j)); });
  const Json a = first.get_future().get();
  ASSERT_TRUE(a["notice"].is_string()) << a.dump();
  EXPECT_NE(a["notice"].get<std::string>().find("cannot be read"), std::string::npos);
  again->wait_for_writes();  // the writer has moved the file aside
  again->query([&](Json j) { second.set_value(std::move(j)); });
  const Json b = second.get_future().get();
  EXPECT_NE(b["notice"].get<std::string>().find("moved to history.sqlite3.corrupt-"), std::string::npos) << b.dump();
  again->stop();
}

TEST_F(HistoryServiceTest, CorruptDatabaseIsReportedInTheWindowAndCsvIsSaved) {
  write_file(dir.path() / "data" / "history.sqlite3", "garbage garbage garbage garbage");
  make_history()->start();
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", 2));
  const Json h = history();
  ASSERT_TRUE(h["notice"].is_string());
  EXPECT_NE(h["notice"].get<std::string>().find("could not be read"), std::string::npos);

  ::setenv("HOME", dir.path().c_str(), 1);
  fs::create_directories(dir.path() / "Downloads");
  auto saved = call("export_history_csv", {{"csv", "date,hero\n2025-01-01,X\n"}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_file(saved.result().get<std::string>()), "date,hero\n2025-01-01,X\n");
  EXPECT_EQ(fs::path(saved.result().get<std::string>()).parent_path(), dir.path() / "Downloads");
  EXPECT_FALSE(call("export_history_csv", {{"csv", 3}}).ok());
}

TEST_F(HistoryServiceTest, WithoutHistoryTheWindowStillGetsAnAnswer) {
  const Json h = history();
  EXPECT_TRUE(h["games"].empty());
  EXPECT_TRUE(h["notice"].is_string());
  auto records = call("get_hero_records", {{"heroes", {"A", "B"}}});
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records.result().dump(), "[null,null]");
}

TEST_F(HistoryServiceTest, OpenHistoryWindowCreatesTheWindowOnce) {
  ASSERT_TRUE(call("open_history_window").ok());
  auto w = app->window("history");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options().url, "index.html?history=1");
  EXPECT_EQ(w->options().title, "Korvane \u2014 History");
  ASSERT_TRUE(call("open_history_window").ok());
  handle_tray_menu(*app, "history");
  EXPECT_TRUE(app->window("history"));
}

}  // namespace
}  // namespace kvn::test
