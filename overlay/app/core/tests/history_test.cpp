// The history service of the running overlay: the first import, live games,
// a spoiled database, and what the history window asks of it.
#include <fstream>
#include <future>
#include <sstream>

#include "kvn_overlay/history.hpp"
#include "kvn_overlay/history_command_line.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

const fs::path kLogs = fs::path(KVN_CORPUS_DIR) / "logs";

// A logs folder with one session whose Power.log the test writes.
class HistoryServiceTest : public CoreTest {
 protected:
  // The base class goes first, since the app and the temporary folder are used right after. The
  // session folder carries the day in its name, from which the games in its log are dated.
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
    session = dir.path() / "logs" / "Hearthstone_2021_12_01_13_50_00";
    fs::create_directories(session);
  }
  // Not every test makes a History, so its absence is no error here.
  void TearDown() override {
    if (auto h = app->try_state<History>()) h->stop();
  }
  // The callback holds the app weakly. The app is handed this service, so a strong pointer back
  // could keep both alive for ever; an event that comes after the app is gone is dropped.
  std::shared_ptr<History> make_history() {
    std::weak_ptr<kvn_shell::App> weak = app;
    auto h = std::make_shared<History>(dir.path() / "data" / "history.sqlite3", dir.path() / "logs",
                                       [weak](std::string_view e, const Json& p) {
                                         if (auto a = weak.lock()) (void)a->emit(e, p);
                                       });
    app->manage(h);
    return h;
  }
  // A failed call is recorded and gives a null value, so the test goes on without asking a failed
  // answer for its result.
  Json history() {
    auto r = call("get_history");
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.result() : Json();
  }
  fs::path session;
};

TEST_F(HistoryServiceTest, FirstStartImportsTheSessionLogsAndAnswersTheWindow) {
  fs::copy_file(kLogs / "bg-2021-12-01_37ba6378b1.log", session / "Power.log");
  // The log is in place before the start, because the start is what sets off the first import.
  make_history()->start();
  // The import runs beside the test, so the event is awaited before the games are asked for.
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
  // The events of the first run stay in the list, so the wait is for two more than were counted,
  // such as 4 after 2.
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", progress.size() + 2, std::chrono::seconds(60)));
  EXPECT_EQ(history()["import"]["existing"], 1);

  // A hero with a skin suffix counts as the plain hero, so BG20_HERO_102_SKIN_A finds the one game
  // placed 8th and the average is 8.0. The answers keep the order of the question, with null for a
  // hero without games.
  auto records = call("get_hero_records", {{"heroes", {"BG20_HERO_102_SKIN_A", "TB_BaconShop_HERO_62"}}});
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records.result().dump(), R"([{"games":1,"average":8.0},null])");
  EXPECT_FALSE(call("get_hero_records", {{"heroes", "x"}}).ok());
}

TEST_F(HistoryServiceTest, ALiveGameIsRecordedWhenItEndsWithTheOpenComp) {
  auto h = make_history();
  h->start();  // empty logs: nothing to import
  // Even an import that finds no logs reports twice. Waiting for both keeps it from reading the
  // log written below.
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", 2));
  const std::string text = read_file(kLogs / "bg-2021-12-01_37ba6378b1.log");
  const auto end = text.find("tag=STEP value=FINAL_GAMEOVER");
  ASSERT_NE(end, std::string::npos);
  // Moves back from the tag to the start of its line, so the first part ends with a whole line and
  // the second begins with the line that ends the game.
  const auto cut = text.rfind('\n', end) + 1;
  write_file(session / "Power.log", text.substr(0, cut));
  h->game_over(std::string("undead"));  // not ended yet: nothing
  // The first call must have finished with the shortened log before the rest is added. Otherwise
  // it could find the ended game and record it as undead.
  h->wait_for_writes();
  {
    // The stream is a temporary and closes with the statement, so the rest is in the file before
    // game_over() looks for it.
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
  // The write-ahead log belongs to the old database and goes with it, so that none of the old
  // content can be read back. Removing a file that is not there is no error.
  fs::remove(dir.path() / "data" / "history.sqlite3-wal");

  // This service is never started, so no import runs and the query is the first thing to touch the
  // spoiled file.
  auto again = std::make_shared<History>(db, dir.path() / "logs", [](std::string_view, const Json&) {});
  // The answers arrive through callbacks, and the promises let the test wait for each of them.
  std::promise<Json> first, second;
  again->query([&](Json j) { first.set_value(std::move(j)); });
  const Json a = first.get_future().get();
  ASSERT_TRUE(a["notice"].is_string()) << a.dump();
  // The first answer only reports that the file cannot be read. The second, after the writer's
  // turn, names the place it was moved to.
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
  // The import has already run by now, so the notice speaks of a file that was unreadable, unlike
  // the "cannot be read" of a query that comes before the writer.
  EXPECT_NE(h["notice"].get<std::string>().find("could not be read"), std::string::npos);

  ::setenv("HOME", dir.path().c_str(), 1);
  // HOME points into the temporary folder, so the export goes there and not to the real home. The
  // folder has to exist to be chosen.
  fs::create_directories(dir.path() / "Downloads");
  auto saved = call("export_history_csv", {{"csv", "date,hero\n2025-01-01,X\n"}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The command answers with the path of the file it wrote, which is read back here.
  EXPECT_EQ(read_file(saved.result().get<std::string>()), "date,hero\n2025-01-01,X\n");
  EXPECT_EQ(fs::path(saved.result().get<std::string>()).parent_path(), dir.path() / "Downloads");
  EXPECT_FALSE(call("export_history_csv", {{"csv", 3}}).ok());
}

TEST_F(HistoryServiceTest, TheVersionChangesWhenAnotherProcessImportsSoTheWindowReloads) {
  make_history()->start();
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", 2));
  // The version is an opaque string: it is compared for being equal or not, never for being newer.
  auto version = [&] {
    auto r = call("get_history_version");
    EXPECT_TRUE(r.ok() && r.result().is_string());
    return r.ok() ? r.result().get<std::string>() : std::string();
  };
  const std::string before = version();
  EXPECT_EQ(version(), before);  // nothing written: the same
  EXPECT_TRUE(history()["games"].empty());
  // `kvn-overlay --import-logs` from a terminal, beside the running overlay.
  std::ostringstream out, err;
  // The command line is given the folder of the service's database and writes to it without going
  // through the service, as another process would.
  ASSERT_EQ(history::run_cli({"--import-logs", (kLogs / "bg-2020-09-08_6ba5467449.log").string()},
                             dir.path() / "data", out, err),
            0)
      << err.str();
  const std::string after = version();
  EXPECT_NE(after, before);
  EXPECT_EQ(version(), after);
  ASSERT_EQ(history()["games"].size(), 1u);
  // Imported again: nothing added, the version may move but the games stay.
  ASSERT_EQ(history::run_cli({"--import-logs", (kLogs / "bg-2020-09-08_6ba5467449.log").string()},
                             dir.path() / "data", out, err),
            0);
  EXPECT_EQ(history()["games"].size(), 1u);
}

TEST_F(HistoryServiceTest, OpenExportFolderShowsTheExportsFolderThroughTheShell) {
  ::setenv("HOME", dir.path().c_str(), 1);
  struct Case {
    bool downloads;
    fs::path folder;
  };
  // The order matters: the first case needs Downloads to be missing, and the second creates it,
  // after which it is preferred to the exports folder.
  const std::vector<Case> cases = {
      {false, dir.path() / "data" / "exports"},  // made on the way
      {true, dir.path() / "Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    if (c.downloads) fs::create_directories(dir.path() / "Downloads");
    // Forgets the requests of the case before, so the list below holds only what this call opened.
    app->clear_requests();
    auto r = call("open_export_folder", {{"path", "/etc"}});  // a path from the document is not taken
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.result(), c.folder.string());
    EXPECT_TRUE(fs::is_directory(c.folder));
    std::vector<std::string> opened;
    for (const auto& q : app->requests()) {
      if (q.op == "open_folder") opened.push_back(q.args.get<std::string>());
    }
    EXPECT_EQ(opened, std::vector<std::string>{c.folder.string()});
  }
  // From here the shell refuses to open a folder, and its message must reach the caller unchanged.
  app->fail("open_folder", "no file manager");
  auto failed = call("open_export_folder");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no file manager");
}

TEST_F(HistoryServiceTest, WithoutHistoryTheWindowStillGetsAnAnswer) {
  // No History was made in this test, so the commands must answer by themselves: no games, a
  // notice saying something, and one null for each hero asked about.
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
  // Asking again while the window is open must succeed as well, not fail because the name is
  // taken.
  ASSERT_TRUE(call("open_history_window").ok());
  handle_tray_menu(*app, "history");
  EXPECT_TRUE(app->window("history"));
}

}  // namespace
}  // namespace kvn::test
