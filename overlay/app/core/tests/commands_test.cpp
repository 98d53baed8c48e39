/*
 * Sends commands by name, as the overlay's pages would, and checks the replies and the side
 * effects on an in-memory app. The tests cover which names are known, how badly typed arguments
 * are reported, what the link openers request and how quitting ends the app. A refused call must
 * leave settings, disk and emitted events as they were.
 */
#include <cstdlib>

#include "test_support.hpp"

namespace kvn::test {
namespace {

class CommandsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
  }
};

TEST_F(CommandsTest, OnlyExactNamesAreHandled) {
  for (const char* name : {"get_game_snapshot", "get_settings", "get_sync_config", "open_pool_window",
                           "close_overlay_window", "reset_frame", "begin_hero_pick_layout", "end_hero_pick_layout",
                           "open_account", "open_live_lobby", "quit_app"})
    EXPECT_TRUE(handled(name)) << name;
  // Near misses on a real name: other case, a trailing space, camel case, nothing at all, and
  // "card_art", which is only the front part of "card_art_path".
  for (const char* name : {"Get_game_snapshot", "get_game_snapshot ", "getGameSnapshot", "", "card_art"})
    EXPECT_FALSE(handled(name)) << name;
}

TEST_F(CommandsTest, ArgumentDecodingFailuresNameArgumentAndCommandAndChangeNothing) {
  struct Case {
    const char* command;
    Json args;
    const char* argument;
    // A fragment that the error text must contain, not the whole message.
    const char* failure;
  };
  // Decoding converts nothing: the string "0.9" is no number and "true" no boolean. Arguments of
  // null count as an object without the key. dbfId has to fit 32 unsigned bits, so -1 and
  // 4294967296, one past the largest value, are both refused and quoted in the error.
  const std::vector<Case> cases = {
      {"set_settings", {{"opacity", 0.9}}, "fontScale", "missing"},
      {"set_settings", {{"opacity", "0.9"}, {"fontScale", 1}}, "opacity", "string"},
      {"set_sync_enabled", {{"enabled", "true"}}, "enabled", "boolean"},
      {"set_sync_enabled", Json(nullptr), "enabled", "missing"},
      {"set_overlay_token", {{"token", 5}}, "token", "integer"},
      {"open_comp_window", Json::object(), "slug", "missing"},
      {"card_art_path", {{"cardId", "X"}, {"dbfId", -1}}, "dbfId", "-1"},
      {"card_art_path", {{"cardId", "X"}, {"dbfId", 4294967296}}, "dbfId", "4294967296"},
      {"card_art_path", {{"cardId", "X"}, {"dbfId", 1.5}}, "dbfId", "floating point"},
      {"card_art_path", {{"cardId", "X"}, {"dbfId", "5"}}, "dbfId", "string"},
      {"card_art_path", {{"dbfId", 5}}, "cardId", "missing"},
      {"card_art_path", {{"cardId", "X"}, {"dbfId", 5}, {"proxyUrl", 7}}, "proxyUrl", "integer"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.command << " " << c.args.dump();
    // The backticks matter: a bare "token" would also be found inside "set_overlay_token", and the
    // check would pass without the argument being named.
    EXPECT_NE(reply.error().find(std::string("`") + c.argument + "`"), std::string::npos) << reply.error();
    EXPECT_NE(reply.error().find(std::string("`") + c.command + "`"), std::string::npos) << reply.error();
    EXPECT_NE(reply.error().find(c.failure), std::string::npos) << reply.error();
  }
  // The first row has a valid opacity next to a missing fontScale, so a command that applied
  // arguments one by one would show up here.
  EXPECT_EQ(settings::get_settings(*app), settings::Settings{});
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  EXPECT_TRUE(app->emitted().empty());
}

TEST_F(CommandsTest, OpenersUseServiceBaseAndReportOpenerErrors) {
  ::setenv("KVN_SERVICE_BASE", "http://127.0.0.1:9/", 1);
  EXPECT_TRUE(call("open_account").ok());
  EXPECT_TRUE(call("open_live_lobby").ok());
  app->fail("open_url", "no browser");
  // The reply is kept and judged only after unsetenv, because a failing ASSERT returns at once and
  // would leave the variable set for later tests.
  auto reply = call("open_account");
  ::unsetenv("KVN_SERVICE_BASE");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "no browser");
  const auto r = app->requests_of("");
  // The attempt that failed is recorded as well, hence three.
  ASSERT_EQ(r.size(), 3u);
  // The base ends in a slash, yet the path is joined with a single one.
  EXPECT_EQ(r[0].args, "http://127.0.0.1:9/account");
  EXPECT_EQ(r[1].args, "http://127.0.0.1:9/lobby/live");
  // The environment is read anew on each lookup: with the variable gone, the built-in base is
  // back.
  EXPECT_EQ(web_origins().service_base, "https://korvane.example");
}

TEST_F(CommandsTest, QuitAsksForExitZero) {
  auto reply = call("quit_app");
  EXPECT_TRUE(reply.ok() && reply.result().is_null());
  EXPECT_EQ(app->exit_code(), 0);
}

}  // namespace
}  // namespace kvn::test
