/*
 * Checks the secondary windows (comp guide, pool, history): how they are created, placed, reused
 * and closed, and how the active comp follows. Each test sends commands or window events to the
 * in-memory app and compares the recorded requests, in order, with the emitted events and the game
 * snapshot. The expected positions follow from the main window and monitor set in SetUp.
 */
#include "test_support.hpp"
#include "kvn_overlay/windows.hpp"

namespace kvn::test {
namespace {

using kvn_shell::memory::Request;

// Other characters are dropped, not converted: "Undead-Beasts 5" loses "U", "B" and the space. The
// result can be empty, which open_comp_window refuses, but hyphens alone are kept.
TEST(CleanSlug, KeepsOnlyLowerCaseLettersDigitsAndHyphens) {
  EXPECT_EQ(clean_slug("Undead-Beasts 5"), "ndead-easts5");
  EXPECT_EQ(clean_slug("../a/b?c&d=é"), "abcd");
  EXPECT_EQ(clean_slug("---"), "---");
  EXPECT_EQ(clean_slug("ABC !?"), "");
}

class WindowsTest : public CoreTest {
 protected:
  // The base method must run first, as it creates the app and main. Main covers x 100 to 440 on a
  // monitor 1512 wide, and scale 1 makes logical and physical pixels equal.
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
    main->set_geometry({100, 200}, {340, 760});
    main->set_current_monitor(kvn_shell::Monitor{"m", {0, 0}, {1512, 982}, 1});
  }
  std::optional<std::string> active() { return get_game_snapshot(*app).active_comp; }
};

TEST_F(WindowsTest, OpenCompCreatesFloatingHiddenWindowBesideMain) {
  ASSERT_TRUE(call("open_comp_window", {{"slug", "Undead-Beasts 5"}}).ok());
  auto comp = app->window("comp");
  ASSERT_TRUE(comp);
  const auto& o = comp->options();
  EXPECT_EQ(o.url, "index.html?comp=ndead-easts5");
  EXPECT_EQ(o.title, "Korvane \u2014 Comp");
  EXPECT_EQ(o.inner_size, (kvn_shell::LogicalSize{360, 640}));
  EXPECT_EQ(o.min_inner_size, (kvn_shell::LogicalSize{280, 320}));
  EXPECT_EQ(o.position, (kvn_shell::LogicalPosition{48, 48}));
  EXPECT_FALSE(o.visible);
  EXPECT_TRUE(o.transparent && o.always_on_top && o.accept_first_mouse && o.resizable);
  EXPECT_FALSE(o.decorations || o.shadow);
  // The order matters: the window is created hidden at 48, 48 and moved before it is shown, so it
  // does not flash up in the wrong place. The x is main's right edge plus a gap of 12: 100 + 340 +
  // 12 = 452.
  EXPECT_EQ(app->requests_of("comp"),
            (std::vector<Request>{{"comp", "float_above_fullscreen", nullptr},
                                  {"comp", "set_physical_position", {452, 200}},
                                  {"comp", "show", nullptr}}));
  // The first opening leaves the focus where it was; only reopening asks for it.
  EXPECT_FALSE(comp->focused());
  EXPECT_EQ(active(), "ndead-easts5");
  EXPECT_EQ(app->emitted("kvn://active-comp").at(0).payload, "ndead-easts5");

  // A second comp reuses the window: shown, focused, announced, not reloaded.
  app->clear_requests();
  ASSERT_TRUE(call("open_comp_window", {{"slug", "---"}}).ok());
  EXPECT_EQ(app->requests_of(""), std::vector<Request>{});
  EXPECT_EQ(app->requests_of("comp"),
            (std::vector<Request>{{"comp", "show", nullptr}, {"comp", "set_focus", nullptr}}));
  EXPECT_EQ(app->emitted("kvn://active-comp").at(1).payload, "---");
  // The URL still names the first comp, so the page learns of the new one from the event alone.
  EXPECT_EQ(comp->options().url, "index.html?comp=ndead-easts5");

  // Closing the guide clears the comp and orders the panel out.
  app->clear_requests();
  // The command takes no arguments and acts on the window that sends it, here "comp".
  ASSERT_TRUE(call("close_overlay_window", Json::object(), "comp").ok());
  EXPECT_EQ(app->requests_of("comp"), (std::vector<Request>{{"comp", "order_out", nullptr}}));
  EXPECT_TRUE(app->emitted("kvn://active-comp").at(2).payload.is_null());
  EXPECT_EQ(active(), std::nullopt);
}

TEST_F(WindowsTest, ANewGameClosesTheCompGuide) {
  ASSERT_TRUE(call("open_comp_window", {{"slug", "undead"}}).ok());
  app->clear_requests();
  on_game_event(*app, kvn_parser::GameStart{});
  EXPECT_EQ(app->requests_of("comp"), (std::vector<Request>{{"comp", "order_out", nullptr}}));
  EXPECT_EQ(active(), std::nullopt);
  // The guide is only hidden; the window still exists and can be shown again.
  EXPECT_FALSE(*app->window("comp")->is_visible());
}

TEST_F(WindowsTest, WindowManagerCloseOfTheGuideClearsTheComp) {
  ASSERT_TRUE(call("open_comp_window", {{"slug", "undead"}}).ok());
  ASSERT_EQ(active(), "undead");
  // Other events of the guide and close requests of other windows keep it.
  for (auto [label, kind] : {std::pair{"comp", kvn_shell::WindowEventKind::Moved},
                             std::pair{"comp", kvn_shell::WindowEventKind::Unfocused},
                             std::pair{"pool", kvn_shell::WindowEventKind::CloseRequested},
                             std::pair{"main", kvn_shell::WindowEventKind::CloseRequested}}) {
    handle_window_event(*app, label, {kind});
    EXPECT_EQ(active(), "undead") << label;
  }
  // The one event comes from opening the guide; the four window events above added none.
  ASSERT_EQ(app->emitted("kvn://active-comp").size(), 1u);

  handle_window_event(*app, "comp", {kvn_shell::WindowEventKind::CloseRequested});
  EXPECT_EQ(active(), std::nullopt);
  ASSERT_EQ(app->emitted("kvn://active-comp").size(), 2u);
  EXPECT_TRUE(app->emitted("kvn://active-comp")[1].payload.is_null());
  EXPECT_TRUE(get_game_snapshot(*app).active_comp == std::nullopt);
}

TEST_F(WindowsTest, InvalidSlugChangesNothing) {
  // Sets a comp beforehand, so the test can tell "unchanged" from "never set".
  ASSERT_FALSE(set_active_comp(*app, "kept"));
  // Nothing in this slug survives cleaning, and the call is refused before it touches the comp,
  // the events or the windows.
  auto reply = call("open_comp_window", {{"slug", "ABC !?"}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "invalid slug");
  EXPECT_EQ(active(), "kept");
  EXPECT_EQ(app->emitted("kvn://active-comp").size(), 1u);
  EXPECT_FALSE(app->window("comp"));
}

TEST_F(WindowsTest, PoolOpensLeftOfMainNearRightEdgeAndClosingEmitsNothing) {
  // Main ends at 1500, and with the gap of 12 the next window would start at 1512, the monitor's
  // edge. It goes left instead: 1300 - 12 - 340 = 948, where 340 is the pool's width.
  main->set_geometry({1300, 200}, {200, 760});
  ASSERT_TRUE(call("open_pool_window").ok());
  auto pool = app->window("pool");
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->options().url, "index.html");
  EXPECT_EQ(pool->options().title, "Korvane \u2014 Minion pool");
  EXPECT_EQ(pool->options().position, (kvn_shell::LogicalPosition{72, 72}));
  EXPECT_EQ(app->requests_of("pool").at(1), (Request{"pool", "set_physical_position", {948, 200}}));

  app->clear_requests();
  ASSERT_TRUE(call("open_pool_window").ok());
  EXPECT_EQ(app->requests_of("pool"),
            (std::vector<Request>{{"pool", "show", nullptr}, {"pool", "set_focus", nullptr}}));
  ASSERT_TRUE(call("close_overlay_window", Json::object(), "pool").ok());
  EXPECT_TRUE(app->emitted("kvn://active-comp").empty());

  // A window that is not a panel is hidden instead.
  ASSERT_TRUE(call("close_overlay_window", Json::object(), "main").ok());
  EXPECT_EQ(app->requests_of("main").back(), (Request{"main", "hide", nullptr}));
}

// Each new window opens beside the ones already shown, never over one of them:
// to the right while the monitor has room, then to the left of the overlay,
// then stepped down from the first place.
TEST_F(WindowsTest, SecondaryWindowsOpenBesideTheOnesAlreadyShown) {
  // For a newly created window, request 0 floats it and request 1 places it. A reused window has
  // no placing request, so this holds only after a first opening.
  auto position_of = [&](const std::string& label) {
    return app->requests_of(label).at(1);
  };
  ASSERT_TRUE(call("open_pool_window").ok());
  EXPECT_EQ(position_of("pool"), (Request{"pool", "set_physical_position", {452, 200}}));
  ASSERT_TRUE(call("open_comp_window", {{"slug", "undead"}}).ok());
  // Beside the pool, which takes x 452 to 792: 452 + 340 + 12 = 804.
  EXPECT_EQ(position_of("comp"), (Request{"comp", "set_physical_position", {804, 200}}));
  ASSERT_TRUE(call("open_history_window").ok());
  // The guide ends at 1164, which leaves too little room on the right, and there are only 100
  // pixels left of main. So the window takes the first place, 452, 200, moved by 24 both ways.
  EXPECT_EQ(position_of("history"), (Request{"history", "set_physical_position", {476, 224}}));

  // A hidden window leaves its place free; showing it again does not move it.
  app->clear_requests();
  ASSERT_TRUE(call("close_overlay_window", Json::object(), "pool").ok());
  ASSERT_TRUE(call("open_pool_window").ok());
  EXPECT_EQ(app->requests_of("pool"), (std::vector<Request>{{"pool", "order_out", nullptr},
                                                            {"pool", "show", nullptr},
                                                            {"pool", "set_focus", nullptr}}));

}

// Main ends at 1440, so a window beside it would start at 1452 with only 60 pixels left. The pool
// goes to 1100 - 12 - 340 = 748, and the guide, 360 wide, to 748 - 12 - 360 = 376.
TEST_F(WindowsTest, NearTheRightEdgeSecondaryWindowsOpenLeftOfTheOverlayOneBesideTheOther) {
  main->set_geometry({1100, 200}, {340, 760});
  ASSERT_TRUE(call("open_pool_window").ok());
  EXPECT_EQ(app->requests_of("pool").at(1), (Request{"pool", "set_physical_position", {748, 200}}));
  ASSERT_TRUE(call("open_comp_window", {{"slug", "undead"}}).ok());
  EXPECT_EQ(app->requests_of("comp").at(1), (Request{"comp", "set_physical_position", {376, 200}}));
}

TEST_F(WindowsTest, CreationFailureRejectsWithShellTextAndKeepsTheComp) {
  app->fail("create_window", "window creation refused");
  auto reply = call("open_comp_window", {{"slug", "demons"}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "window creation refused");
  // The comp is recorded although its window could not be created, and the failure does not take
  // it back.
  EXPECT_EQ(active(), "demons");
  auto pool = call("open_pool_window");
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error(), "window creation refused");
}

TEST_F(WindowsTest, NoMainGeometryLeavesCreationPosition) {
  // Without main's position there is nothing to place the pool beside, so the move is left out,
  // but the window is still shown.
  main->fail("outer_position");
  ASSERT_TRUE(call("open_pool_window").ok());
  EXPECT_EQ(app->requests_of("pool"),
            (std::vector<Request>{{"pool", "float_above_fullscreen", nullptr}, {"pool", "show", nullptr}}));
}

}  // namespace
}  // namespace kvn::test
