/*
 * Checks setup_app and what it wires together, using an in-memory app that records window
 * requests. The tests prepare saved settings or arm a failure, run setup, then drive the hotkey,
 * tray or deep links and compare the exact, ordered requests of the "main" window. Setup also
 * starts the log watcher, whose error arrives on its own time, so tests wait for it instead of
 * reading it at once. The last test stands apart and covers how web addresses are taken from the
 * environment.
 */
#include <cstdlib>

#include "test_support.hpp"

namespace kvn::test {
namespace {

using kvn_shell::KeyState;
using kvn_shell::TrayItem;
using kvn_shell::memory::Request;

class AppTest : public CoreTest {
 protected:
  // Power.log is created as a directory here, which is why it cannot be read as a log. The
  // variable has to be set before a test calls setup_app, which starts the watcher.
  void SetUp() override {
    CoreTest::SetUp();
    // A Power.log that cannot be read stops the watcher at once.
    std::filesystem::create_directories(dir.path() / "logs" / "Hearthstone_2026" / "Power.log");
    ::setenv("KVN_LOGS_DIR", (dir.path() / "logs").c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable would otherwise leak into later
  // tests.
  void TearDown() override { ::unsetenv("KVN_LOGS_DIR"); }
};

TEST_F(AppTest, SetupRegistersEverythingShowsMainAndReportsTheWatcherStop) {
  settings::Settings saved;
  saved.frame = settings::Frame{10, 20, 300, 700};
  // Saved before setup_app runs, since setup is what loads the file and restores the frame.
  ASSERT_TRUE(settings::save_to(settings_file(), saved));
  // The saved frame lies wholly on this monitor: it ends at 10 + 300 = 310 of 1512 across and 20 +
  // 700 = 720 of 982 down.
  app->set_monitors({{"m", {0, 0}, {1512, 982}, 1}});

  // The returned status is true when it holds an error, so ASSERT_FALSE means setup succeeded.
  ASSERT_FALSE(setup_app(*app)) << "setup failed";
  EXPECT_TRUE(app->try_state<settings::SharedSettings>());
  EXPECT_TRUE(app->try_state<settings::FrameSaverTx>());
  EXPECT_TRUE(app->try_state<settings::FramePersist>()->value);
  EXPECT_TRUE(app->try_state<GameState>());
  EXPECT_TRUE(app->try_state<ActiveComp>());
  EXPECT_EQ(settings::get_settings(*app).frame, saved.frame);
  EXPECT_EQ(app->hotkey(), "CmdOrCtrl+Shift+B");

  auto tray = app->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  EXPECT_EQ(tray->tooltip, "Korvane");
  // Fatal on purpose: the checks below index up to items[5] and would read past the end of a
  // shorter list.
  ASSERT_EQ(tray->items.size(), 6u);
  EXPECT_EQ(tray->items[0].id, "show");
  EXPECT_EQ(tray->items[0].label, "Show Overlay  (Ctrl+Shift+B)");
  EXPECT_EQ(tray->items[1].id, "settings");
  EXPECT_EQ(tray->items[1].label, "Settings\u2026");
  EXPECT_EQ(tray->items[2].id, "history");
  EXPECT_EQ(tray->items[2].label, "Match History");
  EXPECT_EQ(tray->items[3].id, "reset");
  EXPECT_EQ(tray->items[3].label, "Reset Window Position");
  EXPECT_EQ(tray->items[4].kind, TrayItem::Kind::Separator);
  EXPECT_EQ(tray->items[5].kind, TrayItem::Kind::Quit);
  EXPECT_EQ(tray->items[5].label, "Quit Korvane");

  // Floated, restored, then shown: in that order.
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "float_above_fullscreen", nullptr},
                                                            {"main", "set_position", {10.0, 20.0}},
                                                            {"main", "set_size", {300.0, 700.0}},
                                                            {"main", "show", nullptr}}));

  // The watcher reports asynchronously, so the event may not be there yet when setup_app returns.
  ASSERT_TRUE(app->wait_for_emitted("kvn://watcher-error", 1));
  auto err = app->emitted("kvn://watcher-error");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].payload.is_string());
  EXPECT_FALSE(err[0].payload.get<std::string>().empty());

  // The deep-link subscription reaches the handler.
  app->open_deep_links(R"(["kvn://connect?token=t"])");
  // The token from the link's query has been stored by the time open_deep_links returns; nothing
  // is waited for here.
  EXPECT_EQ(settings::get_sync_config(*app).token, "t");
}

TEST_F(AppTest, StoredOpacityIsTheWindowsFromTheFirstShowWithinTheSlidersRange) {
  settings::Settings saved;
  saved.opacity = 0.2;  // written by hand: below the sliders' range
  ASSERT_TRUE(settings::save_to(settings_file(), saved));
  ASSERT_FALSE(setup_app(*app));
  // The stored 0.2 is raised to 0.5, and it is applied before the window is shown, so no frame
  // appears at another opacity. No position or size is requested because no frame was saved.
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "float_above_fullscreen", nullptr},
                                                            {"main", "set_opacity", 0.5},
                                                            {"main", "show", nullptr}}));
}

TEST_F(AppTest, RefusedHotkeyFailsSetupBeforeTheTray) {
  // Arms the in-memory app so that registering the hotkey fails with this text, which setup_app
  // must pass on unchanged.
  app->fail("register_hotkey", "the hotkey is held by another application");
  auto err = setup_app(*app);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "the hotkey is held by another application");
  // An absent tray shows that the hotkey is registered first and that setup stops at the first
  // error.
  EXPECT_FALSE(app->tray());
  EXPECT_TRUE(app->requests_of("main").empty()) << "the overlay is not shown";
}

// A tray error is fatal to setup too, and its text reaches the caller unchanged.
TEST_F(AppTest, TrayFailureFailsSetup) {
  app->fail("create_tray", "no tray");
  auto err = setup_app(*app);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "no tray");
}

TEST_F(AppTest, HotkeyTogglesVisibilityOnPressOnly) {
  ASSERT_FALSE(setup_app(*app));
  // Drops the requests made by setup, so the lists below hold only what the key events cause.
  app->clear_requests();
  app->press_hotkey(KeyState::Pressed);
  app->press_hotkey(KeyState::Released);
  app->press_hotkey(KeyState::Pressed);
  // Three key events give two requests: the window is visible after setup, so the first press
  // hides it, the release is ignored, and the second press shows it.
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "hide", nullptr}, {"main", "show", nullptr}}));
  EXPECT_FALSE(main->focused()) << "the hotkey never focuses";

  // A failed visibility query hides.
  main->fail("is_visible");
  app->press_hotkey(KeyState::Pressed);
  EXPECT_EQ(app->requests_of("main").back(), (Request{"main", "hide", nullptr}));
  // Keeps the test alive until the watcher has reported, so its error is not still pending at
  // teardown.
  ASSERT_TRUE(app->wait_for_emitted("kvn://watcher-error", 1));
}

TEST_F(AppTest, TrayItems) {
  ASSERT_FALSE(setup_app(*app));
  settings::store_token(*app, "tok");
  // Gives the reset a frame to clear; without one the check after it would prove nothing.
  app->try_state<settings::SharedSettings>()->settings.frame = settings::Frame{1, 2, 300, 400};
  // Hidden first so that the reset has to bring the window back as well as move it.
  ASSERT_FALSE(main->hide());
  app->clear_requests();

  app->click_tray("reset");
  // The reset returns to 340 by 760 at (60, 60), resizing and moving before the window is shown.
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "set_size", {340.0, 760.0}},
                                                            {"main", "set_position", {60.0, 60.0}},
                                                            {"main", "show", nullptr},
                                                            {"main", "set_focus", nullptr},
                                                            {"main", "float_above_fullscreen", nullptr}}));
  EXPECT_FALSE(settings::get_settings(*app).frame);
  // The reset clears the frame alone; other settings, such as the token, survive it.
  EXPECT_EQ(settings::get_sync_config(*app).token, "tok");
  EXPECT_TRUE(main->focused());

  app->clear_requests();
  app->click_tray("show");
  app->click_tray("quit");
  // The list is that of "show" by itself: clicking "quit" adds no window request.
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "show", nullptr},
                                                            {"main", "set_focus", nullptr},
                                                            {"main", "float_above_fullscreen", nullptr}}));

  // "Settings…" shows the overlay like "show" and has the document open its settings page.
  app->clear_requests();
  app->click_tray("settings");
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "show", nullptr},
                                                            {"main", "set_focus", nullptr},
                                                            {"main", "float_above_fullscreen", nullptr}}));
  EXPECT_EQ(app->emitted("kvn://open-settings").size(), 1u);

  // Without the overlay window nothing happens at all.
  app->remove_window("main");
  app->clear_requests();
  app->click_tray("reset");
  app->click_tray("show");
  app->press_hotkey(KeyState::Pressed);
  EXPECT_TRUE(app->requests().empty());
  EXPECT_EQ(settings::get_settings(*app).frame, std::nullopt);
  ASSERT_TRUE(app->wait_for_emitted("kvn://watcher-error", 1));
}

TEST(WebOrigins, EnvironmentOverridesBuildDefaults) {
  // Needs the override variables to be unset at this point, or the built-in values would not be
  // seen.
  const auto built_in = web_origins();
  EXPECT_EQ(built_in.service_base, "https://korvane.example");
  EXPECT_EQ(built_in.card_image_base, "https://cards.korvane.example");
  EXPECT_EQ(built_in.render_cdn_base, "https://art.hearthstonejson.com/v1");
  ::setenv("KVN_RENDER_CDN_BASE", "http://127.0.0.1:1/v1/", 1);
  ::setenv("KVN_SERVICE_BASE", "", 1);
  // web_origins reads the environment on each call, so the change shows up here. The trailing
  // slash of "/v1/" is dropped, which lets paths be appended with their own slash, and an empty
  // variable counts as unset.
  const auto over = web_origins();
  ::unsetenv("KVN_RENDER_CDN_BASE");
  ::unsetenv("KVN_SERVICE_BASE");
  EXPECT_EQ(over.render_cdn_base, "http://127.0.0.1:1/v1");
  EXPECT_EQ(over.service_base, "https://korvane.example");
}

}  // namespace
}  // namespace kvn::test
