/*
 * Checks where the overlay's windows are put and when the main window's frame is saved. Frames are
 * stored in logical points, while windows and monitors report physical pixels, so the pure
 * conversion and clamping functions are tested first. The FramesTest cases then run restore,
 * reset, the hero pick banner and the saver thread against an in-memory app that records each
 * request. The saver writes once moves have been quiet for a while, and only while FramePersist is
 * on.
 */
#include <dirent.h>

#include <thread>

#include "test_support.hpp"
#include "kvn_overlay/placement.hpp"

namespace kvn::test {
namespace {

using kvn_shell::LogicalPosition;
using kvn_shell::LogicalSize;
using kvn_shell::Monitor;
using kvn_shell::memory::Request;
using settings::Frame;
using namespace std::chrono_literals;

// Position and size are physical pixels; dividing by scale gives logical points, so 3024 wide at
// scale 2 is 1512.
Monitor monitor(int x, int y, unsigned w, unsigned h, double scale = 1) { return {"m", {x, y}, {w, h}, scale}; }

TEST(FrameMath, PhysicalToLogicalRoundsHalvesAwayFromZeroAndSaturates) {
  // 3041 / 2 is 1520.5 and 169 / 2 is 84.5; both go up, and their negatives below go down to -1521
  // and -85.
  EXPECT_EQ(settings::to_logical_frame({3041, 169}, {680, 1520}, 2), (Frame{1521, 85, 340, 760}));
  EXPECT_EQ(settings::to_logical_frame({-3041, -169}, {681, 1}, 2), (Frame{-1521, -85, 341, 1}));
  // A scale of 0.5 doubles everything, which pushes three of the values past their type's range;
  // they stop at the limit, while 3 simply becomes 6.
  EXPECT_EQ(settings::to_logical_frame({INT32_MIN, INT32_MAX}, {UINT32_MAX, 3}, 0.5),
            (Frame{INT32_MIN, INT32_MAX, UINT32_MAX, 6}));
  // Converting a negative or NaN double straight to an integer type that cannot hold it is
  // undefined in C++, so the helpers have to settle on 0 themselves.
  EXPECT_EQ(round_u32(-3.5), 0u);
  EXPECT_EQ(round_i32(std::nan("")), 0);
}

TEST(FrameMath, ClampOntoMonitor) {
  const LogicalSize size{340, 760};
  const std::vector<Monitor> one = {monitor(0, 0, 1512, 982)};
  struct Case {
    LogicalPosition pos;
    LogicalSize size;
    std::vector<Monitor> monitors;
    LogicalPosition expected;
  };
  // The limits come from monitor less window: 982 - 760 = 222 for y and 1512 - 340 = 1172 for x.
  // In the two-monitor case the window spans x 1450 to 1790, so 62 points lie on the first monitor
  // and 278 on the second. Only 32 points of its height show, under the 80 needed, so it is
  // clamped onto the second, which starts at 1512. Without monitors the position comes back
  // unchanged.
  const std::vector<Case> cases = {
      // The left monitor was unplugged: pulled onto the remaining one, y kept within 0..222.
      {{-3000, 100}, size, one, {0, 100}},
      {{-3000, 500}, size, one, {0, 222}},
      {{-3000, -40}, size, one, {0, 0}},
      // Shown by at least 80 x 80: left alone, even partly off screen.
      {{1400, 100}, size, one, {1400, 100}},
      // 100 x 79 overlap is not enough: clamped onto the monitor.
      {{1412, 982 - 79}, size, one, {1172, 222}},
      // Larger than the monitor: aligned to its left and top edges.
      {{-1980, -50}, {2000, 1200}, one, {0, 0}},
      // Largest overlap wins; the second monitor has scale 2 (physical 3024 wide = 1512 logical).
      {{1450, 950}, size, {monitor(0, 0, 1512, 982), monitor(3024, 0, 3024, 1964, 2)}, {1512, 222}},
      // No overlap anywhere: the first monitor.
      {{9000, 9000}, size, {monitor(0, 0, 1512, 982), monitor(1512, 0, 1000, 1000)}, {1172, 222}},
      {{9000, 9000}, size, {}, {9000, 9000}},
  };
  for (const auto& c : cases) {
    const auto got = settings::clamp_onto_monitor(c.pos, c.size, c.monitors);
    EXPECT_EQ(got, c.expected) << c.pos.x << "," << c.pos.y << " -> " << got.x << "," << got.y;
  }
}

// State is not registered in a SetUp here, because register_state() takes up the settings file and
// some tests have to write one first.
class FramesTest : public CoreTest {
 protected:
  // The token and sync flag are there so that a test can see them survive changes to the frame.
  void save_frame(Frame f) {
    settings::Settings s;
    s.frame = f;
    s.overlay_token = "tok";
    s.sync_enabled = true;
    ASSERT_TRUE(settings::save_to(settings_file(), s));
  }
  std::optional<settings::Settings> on_disk() { return settings::parse_file_text(read_file(settings_file())); }
  // The event says only that the window moved; the saver asks the window for its geometry when it
  // saves.
  void move_main() { handle_window_event(*app, "main", {kvn_shell::WindowEventKind::Moved}); }
  // The saver wrote the settings file (waits up to 20 s).
  bool wait_saved() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(settings_file())) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // No settings file appears for all of `span`, looked for throughout.
  bool stays_unsaved(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::exists(settings_file())) return false;
      std::this_thread::sleep_for(10ms);
    }
    // One last look, for a file written during the final sleep.
    return !std::filesystem::exists(settings_file());
  }
};

TEST_F(FramesTest, RestoreRaisesSmallFramesAndLeavesNothingWhenNothingSaved) {
  register_state();
  settings::restore_frame(*app, *main);
  EXPECT_TRUE(app->requests_of("main").empty());

  save_frame({100, 50, 100, 100});
  // The state was registered before the file existed, so it is cleared and registered again to
  // load the saved frame.
  app->state_registry().clear();
  register_state();
  app->set_monitors({monitor(0, 0, 1512, 982)});
  settings::restore_frame(*app, *main);
  // 100 x 100 is raised to the floor of 240 x 320, while the position is kept.
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "set_position", {100.0, 50.0}},
                                                            {"main", "set_size", {240.0, 320.0}}}));
}

TEST(FrameMath, RestoredSizeIsCutToTheMonitorItLandsOn) {
  using P = kvn_shell::LogicalPosition;
  using S = kvn_shell::LogicalSize;
  struct Case {
    const char* name;
    Frame saved;
    std::vector<Monitor> monitors;
    P pos;
    S size;
  };
  // Only the size is cut, so a window may still reach past the edge: at x 100 with the full width
  // of 1512 it ends at 1612. In the two-monitor row the frame starts at 2000, beyond the first
  // monitor's 1920, so the second one's 1280 limits the width and the height of 600 fits as it is.
  // The floor is applied after the cut, which is why a 200 x 300 monitor still gives 240 x 320.
  const std::vector<Case> cases = {
      {"fits: unchanged", {100, 50, 340, 760}, {monitor(0, 0, 1512, 982)}, {100, 50}, {340, 760}},
      {"huge: the monitor's size", {100, 50, 70000, 70000}, {monitor(0, 0, 1512, 982)}, {100, 50}, {1512, 982}},
      {"too wide only", {-40, 100, 4000, 700}, {monitor(0, 0, 1920, 1080)}, {-40, 100}, {1920, 700}},
      {"scaled monitor in logical points", {10, 10, 5000, 5000}, {monitor(0, 0, 3024, 1964, 2)}, {10, 10},
       {1512, 982}},
      {"the monitor showing most of it", {2000, 0, 9000, 600},
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)}, {2000, 0}, {1280, 600}},
      {"the floor wins over a tiny monitor", {0, 0, 1000, 1000}, {monitor(0, 0, 200, 300)}, {0, 0}, {240, 320}},
      {"small frames are raised", {100, 50, 100, 100}, {monitor(0, 0, 1512, 982)}, {100, 50}, {240, 320}},
      {"off every monitor: onto the first", {9000, 9000, 3000, 3000}, {monitor(0, 0, 1512, 982)}, {0, 0},
       {1512, 982}},
      {"no monitors: only the floor", {5, 5, 70000, 10}, {}, {5, 5}, {70000, 320}},
  };
  for (const auto& c : cases) {
    const auto [pos, size] = settings::bounded_frame(c.saved, c.monitors);
    EXPECT_EQ(pos, c.pos) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
  }
}

TEST_F(FramesTest, RestoreAndTheEndOfTheHeroPickBoundTheSavedFrame) {
  save_frame({100, 50, 70000, 70000});
  register_state();
  app->set_monitors({monitor(0, 0, 1512, 982)});
  // Restoring looks through the list of monitors, while the banner is placed on the window's
  // current one, so the test sets both.
  main->set_current_monitor(monitor(0, 0, 1512, 982));
  settings::restore_frame(*app, *main);
  const std::vector<Request> bounded = {{"main", "set_position", {100.0, 50.0}},
                                        {"main", "set_size", {1512.0, 982.0}}};
  EXPECT_EQ(app->requests_of("main"), bounded);
  ASSERT_TRUE(call("begin_hero_pick_layout").ok());
  // Forgets the requests of the restore and the banner, so that only those of the end are
  // compared.
  app->clear_requests();
  ASSERT_TRUE(call("end_hero_pick_layout").ok());
  EXPECT_EQ(app->requests_of("main"), bounded);
}

TEST_F(FramesTest, RestoreWithFailedMonitorQueryKeepsSavedPosition) {
  save_frame({-3000, 50, 340, 760});
  register_state();
  main->fail("available_monitors");
  settings::restore_frame(*app, *main);
  // With a monitor list x would be pulled in to 0. A failed query says nothing about the screens,
  // so the saved position is trusted as it is.
  EXPECT_EQ(app->requests_of("main").at(0), (Request{"main", "set_position", {-3000.0, 50.0}}));
}

TEST_F(FramesTest, ResetForgetsFrameKeepsTokenThenSaverStoresDefault) {
  save_frame({1520, 84, 300, 700});
  register_state(/*with_saver=*/true, 100ms);
  settings::reset_frame(*app, *main);
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "set_size", {340.0, 760.0}},
                                                            {"main", "set_position", {60.0, 60.0}}}));
  // Read before any move is reported: the reset itself writes the file, without the frame but with
  // the other settings intact.
  auto after = on_disk();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->frame);
  EXPECT_EQ(after->overlay_token, "tok");
  EXPECT_TRUE(after->sync_enabled);
  // The shell reports the move and resize; after the quiet period the default is saved.
  move_main();
  handle_window_event(*app, "main", {kvn_shell::WindowEventKind::Resized});
  // The file exists already, so wait_saved() would return at once; the loop looks for a frame
  // inside it instead, for up to 1000 x 20 ms = 20 s.
  for (int i = 0; i < 1000 && !(on_disk() && on_disk()->frame); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(on_disk()->frame, (Frame{60, 60, 340, 760}));
}

TEST_F(FramesTest, BurstOfMovesIsSavedOnceAfterItSettles) {
  register_state(/*with_saver=*/true);  // the real 500 ms
  main->set_scale(2);
  main->set_geometry({3041, 169}, {680, 1520});
  const auto start = std::chrono::steady_clock::now();
  // Moves arrive every 20 ms for 1200 ms, more than two quiet periods. A saver that counted from
  // the first move instead of the latest would have written by then.
  while (std::chrono::steady_clock::now() - start < 1200ms) {
    move_main();
    std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(std::filesystem::exists(settings_file())) << "saved while still moving";
  }
  ASSERT_TRUE(wait_saved());
  EXPECT_EQ(on_disk()->frame, (Frame{1521, 85, 340, 760}));
  // The position is queried only for a save, so the number of queries is the number of saves.
  EXPECT_EQ(main->query_count("outer_position"), 1u) << "one save per quiet period";
}

TEST_F(FramesTest, OnlyMovesAndResizesOfMainWhilePersistingNotify) {
  register_state(/*with_saver=*/true, 50ms);
  kvn_shell::WindowOptions o;
  o.label = "comp";
  app->add_window(o);
  o.label = "pool";
  app->add_window(o);
  // These events would cause a save if they came from main, so the label alone has to rule them
  // out.
  for (const char* label : {"comp", "pool"}) {
    handle_window_event(*app, label, {kvn_shell::WindowEventKind::Moved});
    handle_window_event(*app, label, {kvn_shell::WindowEventKind::Resized});
  }
  handle_window_event(*app, "main", {kvn_shell::WindowEventKind::Focused});
  app->try_state<settings::FramePersist>()->value = false;
  move_main();
  // Nothing may be saved: watched through six quiet periods of the saver.
  EXPECT_TRUE(stays_unsaved(300ms));
  // Not even a query was made, which tells ignored events from a save that was started and failed.
  EXPECT_EQ(main->query_count("outer_position"), 0u);
  // A move while persisting is saved: the saver was listening all along.
  app->try_state<settings::FramePersist>()->value = true;
  move_main();
  EXPECT_TRUE(wait_saved());
  EXPECT_EQ(main->query_count("outer_position"), 1u);
}

TEST_F(FramesTest, NotificationSettlingIntoHeroPickNeverSavesTheBanner) {
  register_state(/*with_saver=*/true, 200ms);
  main->set_current_monitor(monitor(0, 0, 1512, 982));
  // Reported while FramePersist is still on, so the saver does take note of this move.
  move_main();
  settings::begin_hero_pick_layout(*app, *main);
  // The notification settles while the banner is on screen: watched through
  // more than two quiet periods, nothing is saved.
  EXPECT_TRUE(stays_unsaved(500ms));
  // The flag has to count again when the move settles, not just when it is reported, or the
  // banner's geometry would be stored as the user's frame.
  EXPECT_EQ(main->query_count("outer_position"), 0u);
}

TEST_F(FramesTest, SaverThreadEndsWhenEverySenderIsGone) {
  // Linux lists each thread of the process as one entry in this directory.
  auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const std::size_t before = threads();
  // Held in an optional so that reset() can destroy the sender at a chosen moment.
  auto tx = std::make_optional(settings::spawn_frame_saver(*app, 20ms));
  auto copy = std::make_optional(*tx);
  EXPECT_EQ(threads(), before + 1);
  tx.reset();
  // The thread has to go on while one sender is left, whichever copy that is.
  EXPECT_TRUE(copy->send());
  copy.reset();
  // The thread ends some time after the last sender is gone, so the count is polled for up to 2 s.
  for (int i = 0; i < 200 && threads() > before; ++i) std::this_thread::sleep_for(10ms);
  // At most, not equal: other threads of the process may have ended in the meantime.
  EXPECT_LE(threads(), before);
}

TEST_F(FramesTest, HeroPickBannerAndBack) {
  register_state();
  main->set_current_monitor(monitor(0, 0, 3024, 1964, 2));  // 1512 x 982 logical
  ASSERT_TRUE(call("begin_hero_pick_layout").ok());
  // Switched off so that the banner's own move and resize are not saved as the user's frame.
  EXPECT_FALSE(app->try_state<settings::FramePersist>()->value);
  auto r = app->requests_of("main");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].op, "set_size");
  // 62 % of the 1512 logical points is 937.44. Centring leaves (1512 - 937.44) / 2 = 287.28 on the
  // left, and the top sits at 3 % of 982, which is 29.46.
  EXPECT_NEAR(r[0].args[0].get<double>(), 937.44, 1e-9);
  EXPECT_EQ(r[0].args[1].get<double>(), 160);
  EXPECT_EQ(r[1].op, "set_position");
  EXPECT_NEAR(r[1].args[0].get<double>(), 287.28, 1e-9);
  EXPECT_NEAR(r[1].args[1].get<double>(), 29.46, 1e-9);

  app->clear_requests();
  auto ended = call("end_hero_pick_layout");
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended.result().dump(), R"({"width":340.0,"height":760.0})") << "the frame it restores";
  EXPECT_TRUE(app->try_state<settings::FramePersist>()->value);
  // No frame was saved, so the banner gives way to the default one.
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "set_size", {340.0, 760.0}},
                                                            {"main", "set_position", {60.0, 60.0}}}));

  settings::store_token(*app, "x");
  // Put straight into the settings in memory, which is where the end of the hero pick looks for
  // it. The width of 200 is below the floor and comes back as 240; the height of 900 stands.
  app->try_state<settings::SharedSettings>()->settings.frame = Frame{-5, 7, 200, 900};
  app->clear_requests();
  main->set_current_monitor(std::nullopt);
  ASSERT_TRUE(call("begin_hero_pick_layout").ok());
  EXPECT_TRUE(app->requests_of("main").empty()) << "no monitor: persistence off, nothing moved";
  EXPECT_FALSE(app->try_state<settings::FramePersist>()->value);
  ended = call("end_hero_pick_layout");
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended.result()["width"], 240.0);
  EXPECT_EQ(ended.result()["height"], 900.0);
  EXPECT_EQ(app->requests_of("main"), (std::vector<Request>{{"main", "set_position", {-5.0, 7.0}},
                                                            {"main", "set_size", {240.0, 900.0}}}));
}

TEST_F(FramesTest, PlaceBesideMain) {
  main->set_scale(2);
  main->set_current_monitor(monitor(0, 0, 3024, 1964, 2));
  struct Case {
    int x;
    unsigned width;
    kvn_shell::PhysicalPosition expected;
  };
  // Physical pixels at scale 2: the new window is 680 wide and the gap is 24. From 100 it goes
  // right, to 100 + 680 + 24 = 804. From 2300 the right side would end at 3684, past 3024, so it
  // goes left to 2300 - 680 - 24 = 1596. The wide window at 400 leaves no room on either side, as
  // 400 - 704 is negative, so x stops at 0.
  for (const auto& c : std::vector<Case>{{100, 680, {804, 200}}, {2300, 680, {1596, 200}}, {400, 2200, {0, 200}}}) {
    main->set_geometry({c.x, 200}, {c.width, 1500});
    EXPECT_EQ(place_beside_main(*app, 340), c.expected) << c.x;
  }
  main->set_current_monitor(std::nullopt);
  main->set_geometry({2300, 200}, {680, 1500});
  // Without a monitor there is no right edge to respect, so the window stays on the right: 2300 +
  // 680 + 24 = 3004.
  EXPECT_EQ(place_beside_main(*app, 340), (kvn_shell::PhysicalPosition{3004, 200}));
  main->fail("outer_size");
  // Without main's size no place can be worked out, and the caller gets an empty result instead of
  // a guess.
  EXPECT_EQ(place_beside_main(*app, 340), std::nullopt);
}

}  // namespace
}  // namespace kvn::test
