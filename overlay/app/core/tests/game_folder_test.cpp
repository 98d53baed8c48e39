#include "kvn_overlay/game_folder.hpp"

#include <algorithm>
#include <cstdlib>

#include <kvn_parser/install.hpp>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/history.hpp"
#include "kvn_overlay/log_setup.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using kvn_shell::memory::Request;

// A game installed where the search does not look, in a made-up HOME.
class GameFolderTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("KVN_LOGS_DIR");
    fs::create_directories(home());
    register_state();
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    ::unsetenv("KVN_LOGS_DIR");
  }
  fs::path home() const { return dir.path() / "home"; }
  fs::path game() const { return dir.path() / "games" / "Hearthstone"; }

  static void make_game(const fs::path& game) {
    fs::create_directories(game / "Logs");
    write_file(game / "client.config", "[Log]\nFileSizeLimit.Int=-1\n");
  }
  Request last_chooser() {
    const auto requests = app->requests_of("");
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->op == "choose_folder") return *it;
    return {};
  }

 private:
  std::string old_home_;
};

TEST_F(GameFolderTest, ChosenInTheShellsChooserKeptAndUsedByTheDoctorAndTheCommandLine) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  make_game(game());

  // Not found: the status says where the game was looked for.
  auto reply = call("get_log_status");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.result()["state"], "not_found");
  const std::string looked = reply.result()["looked"].get<std::string>();
  for (const char* place : {"/Applications/Hearthstone", "~/.wine", "~/Games/*", "Bottles"})
    EXPECT_NE(looked.find(place), std::string::npos) << looked;

  // Cancelled: nothing changes.
  app->set_folder_choice(std::nullopt);
  reply = call("choose_game_folder");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.result(), nullptr);
  EXPECT_EQ(last_chooser(), (Request{"", "choose_folder", nullptr}));
  EXPECT_FALSE(settings::get_settings(*app).game_folder);

  // A folder without the game is refused and not kept.
  fs::create_directories(dir.path() / "Documents" / "notes");
  app->set_folder_choice((dir.path() / "Documents").string());
  reply = call("choose_game_folder");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "no Hearthstone in " + (dir.path() / "Documents").string());
  EXPECT_FALSE(settings::get_settings(*app).game_folder);

  // The game's Logs folder is chosen: kept as chosen, the game is its parent.
  app->set_folder_choice((game() / "Logs").string() + "/");
  reply = call("choose_game_folder");
  ASSERT_TRUE(reply.ok()) << reply.error();
  const std::string kept = (game() / "Logs").string();
  EXPECT_EQ(reply.result()["game_folder"], kept);
  EXPECT_EQ(reply.result()["status"]["state"], "waiting") << reply.result();
  EXPECT_EQ(call("get_settings").result()["game_folder"], kept);
  EXPECT_NE(read_file(settings_file()).find("\"game_folder\": \"" + kept + "\""), std::string::npos);
  app->set_folder_choice(std::nullopt);
  (void)call("choose_game_folder");
  EXPECT_EQ(last_chooser(), (Request{"", "choose_folder", kept})) << "the chooser opens at the folder kept";

  // The command line (no window) reads the same file: the doctor finds the game there.
  const auto from_file = log_setup::search_places(settings_file());
  EXPECT_EQ(from_file.game_folder, kept);
  EXPECT_EQ(kvn_parser::choose_logs_dir(kvn_parser::find_installations(from_file)), game() / "Logs");
  const auto diagnosis = log_setup::diagnose(from_file);
  EXPECT_EQ(log_setup::exit_status(diagnosis), 0);
  const auto lines = log_setup::describe(diagnosis, fs::file_time_type::clock::now());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "installation: " + game().string() + " (Game folder)");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "log.config: not checked (Game folder lies outside a Wine prefix)"),
            lines.end());

  // KVN_LOGS_DIR still wins, and a folder we were pointed at has no config to fix.
  fs::create_directories(dir.path() / "dev" / "logs");
  ::setenv("KVN_LOGS_DIR", (dir.path() / "dev" / "logs").c_str(), 1);
  EXPECT_EQ(call("get_log_status").result(), (Json{{"state", "waiting"}, {"detail", ""}, {"folder", ""}}));
  EXPECT_EQ(kvn_parser::choose_logs_dir(kvn_parser::find_installations(log_setup::search_places(settings_file()))),
            dir.path() / "dev" / "logs");
  ::unsetenv("KVN_LOGS_DIR");

  // Set directly: refused unless an absolute path; null or empty forgets it.
  for (const Json& bad : {Json("relative/Hearthstone"), Json("/a\nb"), Json(7)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(call("set_game_folder", {{"path", bad}}).ok());
    EXPECT_EQ(settings::get_settings(*app).game_folder, kept);
  }
  for (const Json& none : {Json(nullptr), Json("")}) {
    reply = call("set_game_folder", {{"path", none}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.result()["game_folder"], nullptr);
    EXPECT_EQ(reply.result()["status"]["state"], "not_found");
    EXPECT_EQ(read_file(settings_file()).find("game_folder"), std::string::npos);
  }
}

TEST_F(GameFolderTest, TheKeptFolderIsReadBackAndAnUnusableOneIgnored) {
  struct Case {
    std::string text;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {R"({"sync_enabled": false, "game_folder": "/games/Hearthstone/"})", "/games/Hearthstone"},
      {R"({"sync_enabled": true, "game_folder": "games/Hearthstone"})", std::nullopt},
      {R"({"sync_enabled": true, "game_folder": 3})", std::nullopt},
      {R"({"sync_enabled": true})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = settings::parse_file_text(c.text);
    ASSERT_TRUE(s) << "an unusable folder leaves the rest of the file usable";
    EXPECT_EQ(s->game_folder, c.folder);
    if (c.folder) {
      EXPECT_EQ(settings::parse_file_text(settings::to_file_text(*s))->game_folder, c.folder);
    }
  }
}

// The watcher and the history move to the chosen game without a restart.
TEST_F(GameFolderTest, TheWatcherAndTheHistoryMoveToTheChosenGameAtOnce) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  // The game the search finds: a prefix with a log being written.
  const fs::path wine_logs = home() / ".wine/drive_c/Program Files (x86)/Hearthstone/Logs";
  write_file(wine_logs / "Hearthstone_2026_01_01_10_00_00" / "Power.log", "");
  fs::create_directories(home() / ".wine/drive_c/users/alice");
  start_history(*app, kvn_parser::choose_logs_dir(kvn_parser::find_installations(log_setup::search_places(*app))));
  start_log_watcher(*app);
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-import", 2));

  // A game elsewhere whose log cannot be read: the watcher following it stops and says so.
  const fs::path broken = dir.path() / "broken" / "Hearthstone";
  make_game(broken);
  fs::create_directories(broken / "Logs" / "Hearthstone_2026_01_02_10_00_00" / "Power.log");
  ASSERT_TRUE(call("set_game_folder", {{"path", broken.string()}}).ok());
  ASSERT_TRUE(app->wait_for_emitted("kvn://watcher-error", 1, std::chrono::seconds(60)))
      << "the watcher did not move to the chosen game";

  // Another game with a finished match: the history imports it.
  make_game(game());
  const fs::path session = game() / "Logs" / "Hearthstone_2021_12_01_13_50_00";
  fs::create_directories(session);
  fs::copy_file(fs::path(KVN_REPO_CORPUS_DIR) / "logs" / "bg-2021-12-01_37ba6378b1.log", session / "Power.log");
  ASSERT_TRUE(call("set_game_folder", {{"path", game().string()}}).ok());
  ASSERT_TRUE(app->wait_for_emitted("kvn://history-changed", 1, std::chrono::seconds(60)));
  const auto history = call("get_history");
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history.result()["games"].size(), 1u) << history.result();
  EXPECT_EQ(history.result()["games"][0]["key"], "496858439");

  // Back to the broken one, so the last watcher ends too; only one error per move.
  ASSERT_TRUE(call("set_game_folder", {{"path", broken.string()}}).ok());
  ASSERT_TRUE(app->wait_for_emitted("kvn://watcher-error", 2, std::chrono::seconds(60)));
  app->try_state<History>()->wait_for_writes();
  EXPECT_EQ(app->emitted("kvn://watcher-error").size(), 2u);
}

}  // namespace
}  // namespace kvn::test
