#include "doctor_cli.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "kvn_overlay/log_setup.hpp"
#include "log_setup_fixtures.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// The doctor as the command line runs it, in a made-up HOME.
class DoctorCli : public LogSetupProcess {
 protected:
  std::pair<int, std::string> doctor(bool fix) {
    return printed([&](std::FILE* f) { return kvn_desktop::run_doctor(fix, places(), f); });
  }
  // What "--print-logs-dir" prints on its output, and (else) on its error stream.
  std::pair<int, std::string> logs_dir() {
    return printed([&](std::FILE* f) { return kvn_desktop::print_logs_dir(places(), f, f); });
  }
  // The command line reads the game folder from the settings file, not from a running app.
  kvn_parser::SearchPlaces places() const { return log_setup::search_places(settings_file()); }
};

TEST_F(DoctorCli, PrintsFindingsAndExitsByWhatItFound) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  auto [rc, out] = doctor(false);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(out.rfind("installation: none found", 0), 0u) << out;
  make_prefix(home() / ".wine");
  std::tie(rc, out) = doctor(false);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("log.config: missing: "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(home() / kAliceConfig)) << "the diagnosis writes nothing";
  std::tie(rc, out) = doctor(true);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("fixed: wrote " + (home() / kAliceConfig).string()), std::string::npos) << out;
  EXPECT_NE(out.find("result: logging is set up"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Restart Hearthstone so it picks up the change.\n")) << out;
  std::tie(rc, out) = doctor(true);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("fixed:"), std::string::npos) << out;
  EXPECT_NE(out.find("nothing to fix"), std::string::npos) << out;
  // KVN_LOGS_DIR names the logs folder; the folder above it is the game's.
  ::setenv("KVN_LOGS_DIR", (dir.path() / "dev/logs").c_str(), 1);
  std::tie(rc, out) = doctor(false);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("installation: " + (dir.path() / "dev").string() + " (KVN_LOGS_DIR)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("log.config: not checked"), std::string::npos) << out;
  EXPECT_NE(out.find("client.config: missing: " + (dir.path() / "dev/client.config").string()), std::string::npos)
      << out;
}

TEST_F(DoctorCli, PrintsTheLogsFolderFollowedAndReadsTheGameFolderFromTheSettingsFile) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  auto [rc, out] = logs_dir();
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(out, "kvn-overlay: the game was not found (kvn-overlay --doctor says where it looked)\n");

  make_prefix(home() / ".wine");
  std::tie(rc, out) = logs_dir();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, (home() / kX86 / "Logs").string() + "\n");

  // A game folder chosen in the settings: the doctor and the logs folder follow it.
  const fs::path game = dir.path() / "games" / "Hearthstone";
  fs::create_directories(game / "Logs");
  write_file(game / "client.config", kClientBlock);
  write_file(settings_file(), Json{{"game_folder", game.string()}}.dump());
  ASSERT_EQ(places().game_folder, game);
  std::tie(rc, out) = logs_dir();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, (game / "Logs").string() + "\n");
  std::tie(rc, out) = doctor(false);
  EXPECT_EQ(out.rfind("installation: " + game.string() + " (Game folder)\n", 0), 0u) << out;
  EXPECT_NE(out.find("log.config: not checked"), std::string::npos) << out;

  // KVN_LOGS_DIR still wins.
  fs::create_directories(dir.path() / "dev" / "logs");
  ::setenv("KVN_LOGS_DIR", (dir.path() / "dev" / "logs").c_str(), 1);
  std::tie(rc, out) = logs_dir();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, (dir.path() / "dev" / "logs").string() + "\n");
  ::unsetenv("KVN_LOGS_DIR");
}

}  // namespace
}  // namespace kvn::test
