/*
 * Tests the short status that tells the player why no game is being followed, and the two commands
 * built around it. The first test turns a folder tree into a Diagnosis and that into a Status. The
 * second makes the same journey through get_log_status and enable_logging, with the process's HOME
 * changed, and goes from no game through a failed fix to a working one.
 */
#include "kvn_overlay/log_status.hpp"

#include <sys/stat.h>

#include <functional>

#include "log_setup_fixtures.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using namespace kvn::log_setup;

TEST(LogSetupDoctor, IdleStatusSaysWhyNothingIsFollowed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // `detail` names the first obstacle only: with both settings missing it is "log_config", and
    // "size_cap" appears once log.config is right. `folder` is relative to the temporary home.
    std::string state, detail, folder;
  };
  const std::string logs = kX86 + "/Logs";
  const std::vector<Case> cases = {
      {"no installation", [](const fs::path&) {}, "not_found", "", ""},
      {"no log.config", [](const fs::path& h) { make_prefix(h / ".wine"); }, "logging_off", "log_config", ""},
      {"only the size cap",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         write_file(h / kAliceConfig, kPowerBlock);
       },
       "logging_off", "size_cap", ""},
      {"set up, no log yet",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         write_file(h / kAliceConfig, kPowerBlock);
         write_file(h / kX86 / "client.config", kClientBlock);
       },
       "waiting", "", ""},
      {"set up, a log written",
       [&](const fs::path& h) {
         make_prefix(h / ".wine");
         write_file(h / kAliceConfig, kPowerBlock);
         write_file(h / kX86 / "client.config", kClientBlock);
         write_power_log(h / logs, "Hearthstone_2025_01_01_10_00_00", fs::file_time_type::clock::now());
       },
       "following", "", logs + "/Hearthstone_2025_01_01_10_00_00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    c.make(t.path());
    const Status s = status(diagnose({t.path(), "", t.path() / "Applications"}));
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.detail, c.detail);
    // The empty case is handled apart because joining a path with "" adds a trailing slash and
    // does not give an empty path.
    EXPECT_EQ(s.folder, c.folder.empty() ? fs::path() : t.path() / c.folder);
  }
}


TEST_F(LogSetupProcess, CommandsReportTheStatusAndEnableLogging) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  auto reply = call("get_log_status");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.result()["state"], "not_found");
  EXPECT_NE(reply.result()["looked"].get<std::string>().find("~/.wine"), std::string::npos) << reply.result();
  reply = call("enable_logging");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "game not found");

  make_prefix(home() / ".wine");
  // Has no [Power] section, so it needs fixing, and is then made read-only so that the fix has to
  // fail.
  write_file(home() / kAliceConfig, "[Zone]\n");
  ::chmod((home() / kAliceConfig).c_str(), 0444);
  EXPECT_EQ(call("get_log_status").result()["state"], "logging_off");
  reply = call("enable_logging");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "cannot fix " + (home() / kAliceConfig).string() + ": read-only");

  ::chmod((home() / kAliceConfig).c_str(), 0644);
  reply = call("enable_logging");
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Logging is now on, but no Power.log exists yet, hence "waiting" and not "following".
  EXPECT_EQ(reply.result(), (Json{{"changed", true}, {"status", {{"state", "waiting"}, {"detail", ""}, {"folder", ""}}}}));
  reply = call("enable_logging");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.result()["changed"], false);
}

}  // namespace
}  // namespace kvn::test
