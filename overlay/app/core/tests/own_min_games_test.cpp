// The minimum of games below which the player's own figures of a hero are
// "few games": a setting, kept in settings.json.
#include "test_support.hpp"

namespace kvn::test {
namespace {

TEST(OwnMinGames, ReadFromTheSettingsFileOnlyWhenAWholeNumberInRange) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> games;
  };
  const std::vector<Case> cases = {
      {R"({"sync_enabled": false})", std::nullopt},  // not chosen: the default
      {R"({"sync_enabled": false, "own_min_games": 5})", 5},
      {R"({"sync_enabled": false, "own_min_games": 1})", 1},
      {R"({"sync_enabled": false, "own_min_games": 100})", 100},
      {R"({"sync_enabled": false, "own_min_games": 0})", std::nullopt},
      {R"({"sync_enabled": false, "own_min_games": 101})", std::nullopt},
      {R"({"sync_enabled": false, "own_min_games": -3})", std::nullopt},
      {R"({"sync_enabled": false, "own_min_games": 4.5})", std::nullopt},
      {R"({"sync_enabled": false, "own_min_games": "5"})", std::nullopt},
      {R"({"sync_enabled": false, "own_min_games": null})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = settings::parse_file_text(c.text);
    ASSERT_TRUE(s) << c.text;  // an unusable minimum leaves the rest of the file usable
    EXPECT_EQ(s->own_min_games, c.games) << c.text;
  }
}

class OwnMinGamesCommand : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
  }
};

TEST_F(OwnMinGamesCommand, IsSavedClampedAndToldToEveryDocument) {
  // Not chosen: absent from the file and the answer; the documents use 3.
  EXPECT_FALSE(call("get_settings").result().contains("own_min_games"));
  EXPECT_EQ(settings::kDefaultOwnMinGames, 3u);

  struct Case {
    std::uint32_t sent, kept;
  };
  for (const auto& c : std::vector<Case>{{5, 5}, {0, 1}, {1000, 100}, {3, 3}}) {
    app->clear_emitted();
    ASSERT_TRUE(call("set_own_min_games", {{"games", c.sent}}).ok()) << c.sent;
    EXPECT_EQ(call("get_settings").result()["own_min_games"], c.kept) << c.sent;
    EXPECT_EQ(settings::parse_file_text(read_file(settings_file()))->own_min_games, c.kept) << c.sent;
    ASSERT_EQ(app->emitted("kvn://own-min-games").size(), 1u) << c.sent;
    EXPECT_EQ(app->emitted("kvn://own-min-games")[0].payload, c.kept) << c.sent;
  }
  for (const Json& bad : {Json(-1), Json(2.5), Json("4"), Json(nullptr)}) {
    EXPECT_FALSE(call("set_own_min_games", {{"games", bad}}).ok()) << bad.dump();
  }
  EXPECT_FALSE(call("set_own_min_games").ok());
  EXPECT_EQ(settings::get_settings(*app).own_min_games, 3u);
}

}  // namespace
}  // namespace kvn::test
