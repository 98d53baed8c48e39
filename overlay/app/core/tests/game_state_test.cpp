#include "test_support.hpp"

namespace kvn::test {
namespace {

using namespace kvn_parser;

class GameStateTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
  }
  std::string snapshot_text() { return call("get_game_snapshot", {{"unused", 1}}).result().dump(); }
};

TEST_F(GameStateTest, EmptySnapshotBeforeAnyEvent) {
  EXPECT_EQ(snapshot_text(),
            R"({"phase":"","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":null})");
}

// The steps share one app, so each expected text builds on the steps before it. With A and B
// already seen, the shop C, b, B adds C and b in order of first sight and skips B. TechLevel and
// OwnedChanged leave the snapshot as it was, GameOver changes the phase alone, and the next
// GameStart clears the hero, the anomaly and both shop lists.
TEST_F(GameStateTest, FoldsEventsOfAGame) {
  struct Step {
    Event event;
    const char* expected;
  };
  // The anomaly 4294967295 is the largest 32-bit unsigned value; held in a signed 32-bit number it
  // would come out negative.
  const std::vector<Step> steps = {
      {GameStart{}, R"({"phase":"pick","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":null})"},
      {Anomaly{4294967295u},
       R"({"phase":"pick","shop_seen":[],"hero":null,"anomaly_dbf":4294967295,"shop":[],"active_comp":null})"},
      {HeroesOffered{{"H1", "H2"}},
       R"({"phase":"pick","shop_seen":[],"hero":null,"anomaly_dbf":4294967295,"shop":[],"active_comp":null})"},
      {HeroPicked{"H2"},
       R"({"phase":"lobby","shop_seen":[],"hero":"H2","anomaly_dbf":4294967295,"shop":[],"active_comp":null})"},
      // A repeated id within one shop: seen once, kept twice in the shop.
      {ShopChanged{{"A", "B", "A"}},
       R"({"phase":"lobby","shop_seen":["A","B"],"hero":"H2","anomaly_dbf":4294967295,"shop":["A","B","A"],"active_comp":null})"},
      // Case-sensitive: "b" is new.
      {ShopChanged{{"C", "b", "B"}},
       R"({"phase":"lobby","shop_seen":["A","B","C","b"],"hero":"H2","anomaly_dbf":4294967295,"shop":["C","b","B"],"active_comp":null})"},
      {TechLevel{3},
       R"({"phase":"lobby","shop_seen":["A","B","C","b"],"hero":"H2","anomaly_dbf":4294967295,"shop":["C","b","B"],"active_comp":null})"},
      {OwnedChanged{{"A"}},
       R"({"phase":"lobby","shop_seen":["A","B","C","b"],"hero":"H2","anomaly_dbf":4294967295,"shop":["C","b","B"],"active_comp":null})"},
      {GameOver{4},
       R"({"phase":"end","shop_seen":["A","B","C","b"],"hero":"H2","anomaly_dbf":4294967295,"shop":["C","b","B"],"active_comp":null})"},
      {HeroesOffered{{"H3"}},
       R"({"phase":"pick","shop_seen":["A","B","C","b"],"hero":"H2","anomaly_dbf":4294967295,"shop":["C","b","B"],"active_comp":null})"},
      {GameStart{7}, R"({"phase":"pick","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":null})"},
  };
  for (const auto& step : steps) {
    on_game_event(*app, step.event);
    EXPECT_EQ(snapshot_text(), step.expected) << to_json(step.event);
  }
}

TEST_F(GameStateTest, EmitsEachEventAfterFoldingIt) {
  // The sink must have updated the snapshot by the time the event is out.
  on_game_event(*app, HeroPicked{"TB_BaconShop_HERO_01"});
  auto events = app->emitted("kvn://event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"type":"hero_picked","card_id":"TB_BaconShop_HERO_01"})");
  // A negative attack keeps its sign, and an absent health is written as null rather than left
  // out.
  on_game_event(*app, CounterChanged{"undead_attack", -4, std::nullopt});
  EXPECT_EQ(app->emitted("kvn://event").at(1).payload.dump(),
            R"({"type":"counter_changed","kind":"undead_attack","attack":-4,"health":null})");
  EXPECT_EQ(get_game_snapshot(*app).hero, "TB_BaconShop_HERO_01");
}

TEST_F(GameStateTest, ANewGameClearsTheActiveCompAndSnapshotsMergeIt) {
  ASSERT_FALSE(set_active_comp(*app, "undead-3"));
  on_game_event(*app, TechLevel{2});
  EXPECT_EQ(get_game_snapshot(*app).active_comp, "undead-3");
  {
    // The comp is merged into what get_game_snapshot returns, so the stored state is read directly
    // here. The lock's block ends before the next event, which updates this same state.
    auto state = app->try_state<GameState>();
    std::lock_guard lock(state->mutex);
    EXPECT_FALSE(state->snapshot.active_comp) << "the stored snapshot never carries the comp";
  }
  // The last game's comp does not follow the player into the next hero pick.
  on_game_event(*app, GameStart{});
  EXPECT_EQ(get_game_snapshot(*app).active_comp, std::nullopt);
  auto announced = app->emitted("kvn://active-comp");
  // One announcement for undead-3 and one null from GameStart; the TechLevel in between sends
  // nothing.
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].payload, "undead-3");
  EXPECT_TRUE(announced[1].payload.is_null());
  EXPECT_EQ(snapshot_text(),
            R"({"phase":"pick","shop_seen":[],"hero":null,"anomaly_dbf":null,"shop":[],"active_comp":null})");
  // With no comp chosen a new game announces nothing.
  on_game_event(*app, GameStart{});
  EXPECT_EQ(app->emitted("kvn://active-comp").size(), 2u);
}

TEST_F(GameStateTest, KeepsTheRunningGamesEventsFromItsStartForAReloadedDocument) {
  on_game_event(*app, GameStart{1});
  on_game_event(*app, HeroPicked{"OLD"});
  on_game_event(*app, GameOver{3});
  on_game_event(*app, GameStart{2});
  on_game_event(*app, HeroesOffered{{"H1", "H2"}});
  on_game_event(*app, TechLevel{2});
  // Six events went out. GameStart{2} drops the three kept before it, so the list holds that start
  // and the two events after it.
  std::vector<std::string> kept;
  for (const auto& e : app->kept("kvn://event")) kept.push_back(e.dump());
  EXPECT_EQ(kept, (std::vector<std::string>{R"({"type":"game_start","seed":2})",
                                            R"({"type":"heroes_offered","card_ids":["H1","H2"]})",
                                            R"({"type":"tech_level","level":2})"}));
  // Every window still gets every event live.
  EXPECT_EQ(app->emitted("kvn://event").size(), 6u);

  // The finished game stays kept until the next one starts: a reload at the
  // match end shows the end again.
  on_game_event(*app, GameOver{5});
  EXPECT_EQ(app->kept("kvn://event").size(), 4u);

  ASSERT_FALSE(set_active_comp(*app, "a"));
  ASSERT_FALSE(set_active_comp(*app, "b"));
  // Unlike the events, the comp keeps just its latest value: b replaces a.
  EXPECT_EQ(app->kept("kvn://active-comp"), (std::vector<kvn_shell::Json>{"b"}));
}

TEST_F(GameStateTest, SinkWithoutGameStateStillEmitsAndEmitFailureIsIgnored) {
  auto bare = std::make_shared<MemoryApp>();
  on_game_event(*bare, TechLevel{2});
  EXPECT_EQ(bare->emitted("kvn://event").size(), 1u);
  // With emit made to fail, the call must still return normally and the hero must still reach the
  // snapshot.
  app->fail("emit");
  on_game_event(*app, HeroPicked{"X"});
  EXPECT_EQ(get_game_snapshot(*app).hero, "X");
}

}  // namespace
}  // namespace kvn::test
