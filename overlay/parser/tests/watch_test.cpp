// Finding the newest log and following it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "kvn_parser/watch.hpp"
#include "log_lines.hpp"
#include "watch_util.hpp"

namespace {

using namespace kvn_test::watching;

TEST(NewestPowerLog, PicksTheNewestSubdirectoryThatHasOne) {
  TempDir t;
  const fs::path d = t.path / "Logs";
  // The folder doesn't exist yet, which gives no log instead of an error.
  EXPECT_EQ(kvn_parser::newest_power_log(d), std::nullopt);
  append(d / "Power.log", "");
  EXPECT_EQ(kvn_parser::newest_power_log(d), std::nullopt);  // never directly in the folder
  append(d / "2024_01_01" / "Power.log", "");
  fs::create_directories(d / "2024_01_02");
  append(d / "2024_01_02" / "Other.log", "");
  // 2024_01_02 is later but holds only Other.log, so the choice falls to the folder before it.
  EXPECT_EQ(kvn_parser::newest_power_log(d), d / "2024_01_01" / "Power.log");
  fs::create_directories(d / "2024_01_03" / "Power.log");  // any kind of entry counts
  EXPECT_EQ(kvn_parser::newest_power_log(d), d / "2024_01_03" / "Power.log");
  fs::create_directories(t.path / "elsewhere");
  append(t.path / "elsewhere" / "Power.log", "");
  fs::create_directory_symlink(t.path / "elsewhere", d / "2024_01_04");
  // A folder reached through a symbolic link is a candidate like a real one, and the result keeps
  // the link's path instead of resolving it.
  EXPECT_EQ(kvn_parser::newest_power_log(d), d / "2024_01_04" / "Power.log");
}

// Restores an environment variable when the scope ends, also when a failed ASSERT leaves the test
// early, so later tests in the same process see the former value.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    // Copied into a string at once, since a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* v = std::getenv(name)) old = v;
  }
  ~EnvGuard() {
    // Unset and set to empty are different states, so a variable that was missing before is
    // removed again.
    if (old) {
      ::setenv(name, old->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  const char* name;
  std::optional<std::string> old;
};

TEST(DefaultLogsDir, EnvironmentThenWinePrefixesThenTheFixedPath) {
  if (fs::exists("/Applications/Hearthstone/Logs")) GTEST_SKIP() << "a real install is present";
  // Has to come before the first setenv, or the guards would save the changed values.
  EnvGuard logs("KVN_LOGS_DIR"), home("HOME");
  TempDir t;
  ::setenv("KVN_LOGS_DIR", "/some/where", 1);
  EXPECT_EQ(kvn_parser::default_logs_dir(), "/some/where");
  ::setenv("KVN_LOGS_DIR", "", 1);
  ::setenv("HOME", t.path.c_str(), 1);
  // An empty variable counts as unset, and the new HOME holds no Wine prefix yet, so the fixed
  // path is what remains.
  EXPECT_EQ(kvn_parser::default_logs_dir(), "/Applications/Hearthstone/Logs");
  const fs::path wine = t.path / ".wine/drive_c/Program Files (x86)/Hearthstone/Logs";
  fs::create_directories(wine);
  EXPECT_EQ(kvn_parser::default_logs_dir(), wine);
  const fs::path lutris = t.path / "Games/battlenet/drive_c/Program Files (x86)/Hearthstone/Logs";
  fs::create_directories(lutris);
  // Both prefixes exist now, which pins their order: Games/battlenet before .wine.
  EXPECT_EQ(kvn_parser::default_logs_dir(), lutris);
}

TEST(Watch, FollowsAppendsAndNeverSplitsALine) {
  TempDir t;
  const fs::path log = t.path / "2025_01_01" / "Power.log";
  append(log, bg_start());
  Follower f(t.path);
  EXPECT_EQ(f.wait_events(1), std::vector<std::string>{kStart});

  const std::string over = kvn_test::game_entity("STEP", "FINAL_GAMEOVER");
  // These 40 characters have no line end; parsed as a line of their own, they would lose the game
  // over.
  append(log, over.substr(0, 40));
  // The watcher has read the half line, and holds it back until the rest comes.
  ASSERT_TRUE(wait_read_up_to(log, fs::file_size(log)));
  append(log, over.substr(40) + "\n");
  EXPECT_EQ(f.wait_events(2), (std::vector<std::string>{kStart, kOver}));
  f.stop();
  EXPECT_EQ(f.wait_done(2s), std::string());
}

TEST(Watch, InvalidUtf8DoesNotStopFollowing) {
  TempDir t;
  const fs::path log = t.path / "2025_01_01" / "Power.log";
  append(log, bg_start() + "D 00:00:00 \xff\xfe broken\n");
  Follower f(t.path);
  EXPECT_EQ(f.wait_events(1).size(), 1u);
  append(log, line(kvn_test::game_entity("STEP", "FINAL_GAMEOVER")));
  EXPECT_EQ(f.wait_events(2), (std::vector<std::string>{kStart, kOver}));
  f.stop();
}

TEST(Watch, SwitchesToANewerLogAndReplaysItFromTheStart) {
  TempDir t;
  append(t.path / "2025_01_01" / "Power.log", bg_start());
  Follower f(t.path);
  EXPECT_EQ(f.wait_events(1).size(), 1u);
  append(t.path / "2025_01_02" / "Power.log",
         bg_start() + line(kvn_test::game_entity("STEP", "FINAL_GAMEOVER")));
  // The second kStart comes from the new log, which is read from its first line and not just from
  // the switch onwards.
  EXPECT_EQ(f.wait_events(3), (std::vector<std::string>{kStart, kStart, kOver}));
  f.stop();
}

TEST(Watch, SaysOnceForEachLogWhenWhatItHeldIsDelivered) {
  TempDir t;
  const fs::path first = t.path / "2025_01_01" / "Power.log";
  append(first, bg_start() + line(kvn_test::game_entity("STEP", "FINAL_GAMEOVER")));
  Follower f(t.path);
  // Everything the log held comes before the word, and then the word once.
  EXPECT_EQ(f.wait_read_to_end(1), std::vector<std::size_t>{2});
  append(first, bg_start());
  EXPECT_EQ(f.wait_events(3).size(), 3u);
  // A newer log is a log of its own: read to its end (empty here), said again.
  append(t.path / "2025_01_02" / "Power.log", "");
  // Each number is the count of events delivered when the word came: 2 for the first log, then 3
  // for the second, which added none.
  EXPECT_EQ(f.wait_read_to_end(2), (std::vector<std::size_t>{2, 3}));
  append(t.path / "2025_01_02" / "Power.log", bg_start());
  EXPECT_EQ(f.wait_events(4).size(), 4u);
  f.stop();
  EXPECT_EQ(f.wait_done(2s), std::string());
  EXPECT_EQ(f.wait_read_to_end(2), (std::vector<std::size_t>{2, 3})) << "appends are followed, not announced";
}

TEST(Watch, WaitsForAMissingLogsFolderAndKeepsReadingWhenItGoes) {
  TempDir t;
  const fs::path logs = t.path / "Logs";
  Follower f(logs);
  // A missing folder is neither an error nor an event; the watcher keeps waiting.
  EXPECT_TRUE(f.events_after(300ms).empty());
  append(logs / "2025_01_01" / "Power.log", bg_start());
  EXPECT_EQ(f.wait_events(1).size(), 1u);

  // An open file stays readable after its folder is renamed, so the append through the new path
  // still reaches the watcher.
  fs::rename(logs, t.path / "Moved");
  append(t.path / "Moved" / "2025_01_01" / "Power.log", line(kvn_test::game_entity("STEP", "FINAL_GAMEOVER")));
  EXPECT_EQ(f.wait_events(2), (std::vector<std::string>{kStart, kOver}));
  f.stop();
  EXPECT_EQ(f.wait_done(2s), std::string());
}

TEST(Watch, ReadErrorStopsWithTheSystemsText) {
  TempDir t;
  // On Linux a directory can be opened for reading, but the read then fails with EISDIR, number
  // 21. No stop() is called: the watcher has to end by itself.
  fs::create_directories(t.path / "2025_01_01" / "Power.log");
  Follower f(t.path);
  EXPECT_EQ(f.wait_done(5s), std::string("Is a directory (os error 21)"));
}

TEST(Watch, StopRequestEndsAnIdleWatcher) {
  TempDir t;
  Follower f(t.path / "nothing-here");
  // Gives the watcher time to settle into its wait, so that the stop has to end a wait already
  // under way.
  std::this_thread::sleep_for(50ms);
  f.stop();
  EXPECT_EQ(f.wait_done(5s), std::string());
}

}  // namespace
