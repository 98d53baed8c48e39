/*
 * Checks how the settings record is written as text, parsed, changed through commands and saved to
 * disk. The format tests work on text alone. The SettingsTest cases prepare a file or a failure
 * first, call register_state to load it, then compare replies, memory and file. The last test
 * leaves the process: it spawns the writer program, kills it after varying delays and parses what
 * the file then holds.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "test_support.hpp"

// POSIX leaves this declaration to the program; it is passed to posix_spawn so the writer inherits
// the test's environment.
extern char** environ;

namespace kvn::test {
namespace {

using settings::Frame;
using settings::Settings;

// Used in both directions, as the exact bytes to_file_text must give and as input for the parser,
// so key order, the two-space indent and the missing final newline all count.
constexpr const char* kExample = R"({
  "frame": {
    "x": 1520,
    "y": 84,
    "w": 340,
    "h": 760
  },
  "opacity": 0.85,
  "font_scale": 1.1,
  "overlay_token": null,
  "sync_enabled": false
})";

TEST(SettingsFormat, WritesTheDocumentedLayout) {
  Settings s;
  s.frame = Frame{1520, 84, 340, 760};
  s.opacity = 0.85;
  s.font_scale = 1.1;
  EXPECT_EQ(settings::to_file_text(s), kExample);

  // Whole floats keep ".0"; NaN and infinity are written as null.
  Settings t;
  t.opacity = 1;
  t.font_scale = std::numeric_limits<double>::infinity();
  t.overlay_token = "tok\"en";
  t.sync_enabled = true;
  EXPECT_EQ(settings::to_file_text(t),
            "{\n  \"frame\": null,\n  \"opacity\": 1.0,\n  \"font_scale\": null,\n"
            "  \"overlay_token\": \"tok\\\"en\",\n  \"sync_enabled\": true\n}");
  t.opacity = std::nan("");
  EXPECT_NE(settings::to_file_text(t).find("\"opacity\": null"), std::string::npos);
  // Shortest text that reads back exactly.
  t.opacity = 0.1 + 0.2;
  EXPECT_NE(settings::to_file_text(t).find("\"opacity\": 0.30000000000000004"), std::string::npos);
}

// A missing key or an unknown one is accepted, but one bad known value refuses the whole text.
// Null stands for "not set" in the first four fields, while sync_enabled takes only true or false.
TEST(SettingsFormat, ReadingRules) {
  Settings example;
  example.frame = Frame{1520, 84, 340, 760};
  example.opacity = 0.85;
  example.font_scale = 1.1;
  Settings negative;
  // The outer limits of the frame: x and y go down to the lowest signed 32-bit value, w and h up
  // to the highest unsigned one, and a zero width is allowed. One more, 4294967296, is refused
  // below.
  negative.frame = Frame{-1200, -2147483648, 0, 4294967295u};
  Settings token;
  token.overlay_token = "abc";
  token.sync_enabled = true;
  Settings opacity3;
  opacity3.opacity = 3;

  // An expected value of nullopt means the parser must refuse the text.
  struct Case {
    std::string text;
    std::optional<Settings> expected;
  };
  const std::vector<Case> cases = {
      {kExample, example},
      {"  \n\t{}\r\n ", Settings{}},
      {R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null})", Settings{}},
      {R"({"overlay_token":"abc","sync_enabled":true,"theme":"dark"})", token},
      {R"({"opacity":3})", opacity3},
      {R"({"frame":{"x":-1200,"y":-2147483648,"w":0,"h":4294967295,"z":1.5}})", negative},
      {R"({"frame":{"x":1,"y":2,"w":3}})", std::nullopt},                 // "h" missing
      {R"({"frame":{"x":1.5,"y":2,"w":3,"h":4}})", std::nullopt},         // fraction
      {R"({"frame":{"x":1.0,"y":2,"w":3,"h":4}})", std::nullopt},         // not an integer
      {R"({"frame":{"x":1,"y":2,"w":-3,"h":4}})", std::nullopt},          // negative width
      {R"({"frame":{"x":2147483648,"y":2,"w":3,"h":4}})", std::nullopt},  // beyond 32 bits
      {R"({"frame":{"x":1,"y":2,"w":4294967296,"h":4}})", std::nullopt},
      {R"({"frame":[1,2,3,4]})", std::nullopt},
      {R"({"opacity":"0.5"})", std::nullopt},
      {R"({"overlay_token":5})", std::nullopt},
      {R"({"sync_enabled":null})", std::nullopt},
      {R"({"sync_enabled":1})", std::nullopt},
      {R"({"opacity":0.5,"opacity":0.6})", std::nullopt},  // duplicate key
      {R"({"frame":{"x":1,"x":1,"y":2,"w":3,"h":4}})", std::nullopt},
      {R"({"theme":{"a":1,"a":2}})", std::nullopt},
      {R"({} {})", std::nullopt},
      {R"([])", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},                    // byte-order mark
      {"{\"overlay_token\":\"\xff\"}", std::nullopt},      // not UTF-8
      {R"({"opacity":0.5,})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::parse_file_text(c.text), c.expected) << c.text;
}

// CoreTest's SetUp does not load settings, so a test can still write the file or arrange a failure
// before it calls register_state.
class SettingsTest : public CoreTest {};

TEST_F(SettingsTest, NoFileGivesDefaults) {
  register_state();
  EXPECT_EQ(call("get_settings").result().dump(),
            R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null,"sync_enabled":false})");
  EXPECT_EQ(call("get_sync_config").result().dump(), R"({"token":null,"enabled":false})");
  // Loading defaults must not create the file; only a change does.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// The token and the sync flag in this file are valid by themselves, but the frame lacks "h", so
// they are dropped too. The next change then saves defaults plus the new values, and the old token
// is gone from disk.
TEST_F(SettingsTest, BadFileIsIgnoredWholeAndOverwrittenByTheNextChange) {
  write_file(settings_file(), R"({"frame":{"x":1,"y":2,"w":3},"overlay_token":"secret","sync_enabled":true})");
  register_state();
  EXPECT_EQ(call("get_sync_config").result().dump(), R"({"token":null,"enabled":false})");
  ASSERT_TRUE(call("set_settings", {{"opacity", 0.85}, {"fontScale", 1.1}}).ok());
  Settings expected;
  expected.opacity = 0.85;
  expected.font_scale = 1.1;
  EXPECT_EQ(settings::parse_file_text(read_file(settings_file())), expected);
}

TEST_F(SettingsTest, ChangesRewriteTheWholeRecordPrivately) {
  write_file(settings_file(), R"({"frame":{"x":-1200,"y":84,"w":340,"h":760},"theme":"dark"})");
  register_state();
  ASSERT_TRUE(call("set_settings", {{"opacity", 0.85}, {"fontScale", 1.1}, {"extra", true}}).ok());
  // The frame read from disk survives a change that names only opacity and font scale, while
  // "theme" and "extra" are not written. Swapping "1520" for "-1200" in the example gives the
  // exact text expected.
  EXPECT_EQ(read_file(settings_file()), std::string(kExample).replace(std::string(kExample).find("1520"), 4, "-1200"));

  // A token turns sync on; switching sync off keeps the token.
  ASSERT_TRUE(call("set_overlay_token", {{"token", "tok"}}).ok());
  EXPECT_EQ(call("get_sync_config").result().dump(), R"({"token":"tok","enabled":true})");
  ASSERT_TRUE(call("set_sync_enabled", {{"enabled", false}}).ok());
  auto on_disk = settings::parse_file_text(read_file(settings_file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->overlay_token, "tok");
  EXPECT_FALSE(on_disk->sync_enabled);
  EXPECT_EQ(on_disk->frame, (Frame{-1200, 84, 340, 760}));

  struct stat st {};
  ASSERT_EQ(::stat(settings_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // write_file made this folder with default permissions, so under a usual umask the 0700 must
  // come from the settings code, also for a folder that already exists.
  ASSERT_EQ(::stat(settings_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing but the file is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(settings_file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Opacity is clamped to 0.5 to 1.0 and font scale to 0.9 to 1.3, so 0 and 2 are saved as 0.5 and
// 1.3. Infinity is refused, not clamped, and one bad value also stops the good one beside it.
TEST_F(SettingsTest, AppearanceIsKeptInsideTheSlidersRangesAndNonFiniteValuesAreRefused) {
  register_state();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Json opacity, font_scale;
    std::optional<std::pair<double, double>> saved;  // nullopt: refused, nothing written
  };
  const std::vector<Case> cases = {
      {0.85, 1.1, {{0.85, 1.1}}},
      {0.5, 1.3, {{0.5, 1.3}}},
      {-5, -5, {{0.5, 0.9}}},
      {1e308, 1e308, {{1.0, 1.3}}},
      {0, 2, {{0.5, 1.3}}},
      {inf, 1.0, std::nullopt},
      {1.0, -inf, std::nullopt},
      {nan, 1.0, std::nullopt},
      {1.0, nan, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opacity.dump() + " " + c.font_scale.dump());
    // Without the file of the previous case, its absence after a refused call proves that nothing
    // was written. The state in memory does carry over, hence the snapshot taken next.
    std::filesystem::remove(settings_file());
    const Settings before = settings::get_settings(*app);
    const auto reply = call("set_settings", {{"opacity", c.opacity}, {"fontScale", c.font_scale}});
    if (!c.saved) {
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find("finite"), std::string::npos) << reply.error();
      EXPECT_EQ(settings::get_settings(*app), before);
      EXPECT_FALSE(std::filesystem::exists(settings_file()));
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto on_disk = settings::parse_file_text(read_file(settings_file()));
    ASSERT_TRUE(on_disk);
    // Exact comparison of doubles works because the file text reads back to the same value.
    EXPECT_EQ(on_disk->opacity, c.saved->first);
    EXPECT_EQ(on_disk->font_scale, c.saved->second);
    EXPECT_EQ(settings::get_settings(*app), *on_disk);
    // The overlay window takes the new opacity at once.
    EXPECT_EQ(app->requests_of("main").back(), (kvn_shell::memory::Request{"main", "set_opacity", c.saved->first}));
  }
}

TEST_F(SettingsTest, UnresolvableConfigDirKeepsSettingsInMemory) {
  // Must come before register_state, which already loads the settings.
  app->fail("config_dir");
  register_state();
  ASSERT_TRUE(call("set_sync_enabled", {{"enabled", true}}).ok());
  EXPECT_EQ(call("get_sync_config").result().dump(), R"({"token":null,"enabled":true})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));
}

// The threads change different fields of one record. If an update started from a stale copy, it
// would undo the other thread's last value, and either "t19" or 0.5 + 0.19 = 0.69 would be missing
// at the end. All opacities used lie within the slider range, so clamping does not alter them.
TEST_F(SettingsTest, ConcurrentWritersBothLand) {
  register_state();
  std::thread a([&] {
    for (int i = 0; i < 20; ++i) settings::set_settings(*app, 0.5 + i / 100.0, 1.0);
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i) settings::store_token(*app, "t" + std::to_string(i));
  });
  a.join();
  b.join();
  auto on_disk = settings::parse_file_text(read_file(settings_file()));
  ASSERT_TRUE(on_disk);
  // The last save must match memory too, so the file may not be replaced in a different order from
  // the changes.
  EXPECT_EQ(*on_disk, settings::get_settings(*app));
  EXPECT_EQ(on_disk->overlay_token, "t19");
  EXPECT_EQ(on_disk->opacity, 0.5 + 19 / 100.0);
}

// Kills a process that saves in a loop at random moments: the file must
// always hold one whole record, the old one or the new one.
TEST(SettingsAtomicSave, KilledWriterNeverLeavesATornFile) {
  TempDir dir;
  const auto file = dir.path() / "config" / "settings.json";
  Settings a, b;
  // 262144 characters make each record large, which widens the time in which a kill can hit a
  // write. The values must match those in the writer program, as the file is compared with them
  // below.
  a.overlay_token = std::string(1 << 18, 'a');
  b.overlay_token = std::string(1 << 18, 'b');
  b.sync_enabled = true;
  // Creates the folder and a first whole record, so even a writer killed before its first
  // replacement leaves something to parse.
  ASSERT_TRUE(settings::save_to(file, a));

  // The fixed seed repeats the same delays on each run; only the scheduling differs.
  std::mt19937 rng(12345);
  int killed_mid_run = 0;
  for (int round = 0; round < 20; ++round) {
    // A named string, because argv keeps a pointer into it until the spawn.
    const std::string file_arg = file.string();
    char* argv[] = {const_cast<char*>(KVN_SETTINGS_WRITER), const_cast<char*>(file_arg.c_str()), nullptr};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the writer's standard output, where it sends its ready byte.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KVN_SETTINGS_WRITER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char byte;
    // Waits until the writer has built its texts, so the delay is not spent on startup. The write
    // end was closed here first; otherwise a writer that exits early would leave this read blocked
    // instead of returning 0.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Between 500 and 20499 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
    ::kill(pid, SIGKILL);
    // Waiting for the process to end ensures that it can no longer touch the file when it is read.
    int status = 0;
    ::waitpid(pid, &status, 0);
    killed_mid_run += WIFSIGNALED(status);
    auto on_disk = settings::parse_file_text(read_file(file));
    ASSERT_TRUE(on_disk) << "torn file after round " << round;
    EXPECT_TRUE(*on_disk == a || *on_disk == b);
  }
  // Each writer must have died from a signal; one that had exited by itself would have tested
  // nothing.
  EXPECT_EQ(killed_mid_run, 20);
}

}  // namespace
}  // namespace kvn::test
