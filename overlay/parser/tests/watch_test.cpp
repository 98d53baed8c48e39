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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/kvn-watch-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void append(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

TEST(NewestPowerLog, PicksTheNewestSubdirectoryThatHasOne) {
  TempDir t;
  const fs::path d = t.path / "Logs";
  EXPECT_EQ(kvn_parser::newest_power_log(d), std::nullopt);
  append(d / "Power.log", "");
  EXPECT_EQ(kvn_parser::newest_power_log(d), std::nullopt);  // never directly in the folder
  append(d / "2024_01_01" / "Power.log", "");
  fs::create_directories(d / "2024_01_02");
  append(d / "2024_01_02" / "Other.log", "");
  EXPECT_EQ(kvn_parser::newest_power_log(d), d / "2024_01_01" / "Power.log");
  fs::create_directories(d / "2024_01_03" / "Power.log");  // any kind of entry counts
  EXPECT_EQ(kvn_parser::newest_power_log(d), d / "2024_01_03" / "Power.log");
  fs::create_directories(t.path / "elsewhere");
  append(t.path / "elsewhere" / "Power.log", "");
  fs::create_directory_symlink(t.path / "elsewhere", d / "2024_01_04");
  EXPECT_EQ(kvn_parser::newest_power_log(d), d / "2024_01_04" / "Power.log");
}

struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    if (const char* v = std::getenv(name)) old = v;
  }
  ~EnvGuard() {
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
  EnvGuard logs("KVN_LOGS_DIR"), home("HOME");
  TempDir t;
  ::setenv("KVN_LOGS_DIR", "/some/where", 1);
  EXPECT_EQ(kvn_parser::default_logs_dir(), "/some/where");
  ::setenv("KVN_LOGS_DIR", "", 1);
  ::setenv("HOME", t.path.c_str(), 1);
  EXPECT_EQ(kvn_parser::default_logs_dir(), "/Applications/Hearthstone/Logs");
  const fs::path wine = t.path / ".wine/drive_c/Program Files (x86)/Hearthstone/Logs";
  fs::create_directories(wine);
  EXPECT_EQ(kvn_parser::default_logs_dir(), wine);
  const fs::path lutris = t.path / "Games/battlenet/drive_c/Program Files (x86)/Hearthstone/Logs";
  fs::create_directories(lutris);
  EXPECT_EQ(kvn_parser::default_logs_dir(), lutris);
}

// Runs `watch` on its own thread and records what it delivers.
class Follower {
 public:
  explicit Follower(fs::path dir)
      : thread_([this, dir](std::stop_token stop) {
          std::string e = kvn_parser::watch(
              dir,
              [this](const kvn_parser::Event& ev) {
                std::lock_guard lock(mu_);
                events_.push_back(kvn_parser::to_json(ev));
                cv_.notify_all();
              },
              stop);
          std::lock_guard lock(mu_);
          error_ = std::move(e);
          done_ = true;
          cv_.notify_all();
        }) {}

  // Waits (up to 5 s) until `n` events arrived; returns them all.
  std::vector<std::string> wait_events(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return events_.size() >= n || done_; });
    return events_;
  }
  std::vector<std::string> events_after(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_for(quiet);
    std::lock_guard lock(mu_);
    return events_;
  }
  std::optional<std::string> wait_done(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return done_; })) return std::nullopt;
    return error_;
  }
  void stop() { thread_.request_stop(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::string error_;
  bool done_ = false;
  std::jthread thread_;
};

const std::string kStart = R"({"type":"game_start","seed":null})";
const std::string kOver = R"({"type":"game_over","place":null})";
std::string line(const std::string& s) { return s + "\n"; }
// A game start and the type line that publishes it.
std::string bg_start() { return line(kvn_test::create_game()) + line(kvn_test::game_type("GT_BATTLEGROUNDS")); }

TEST(Watch, FollowsAppendsAndNeverSplitsALine) {
  TempDir t;
  const fs::path log = t.path / "2025_01_01" / "Power.log";
  append(log, bg_start());
  Follower f(t.path);
  EXPECT_EQ(f.wait_events(1), std::vector<std::string>{kStart});

  const std::string over = kvn_test::game_entity("STEP", "FINAL_GAMEOVER");
  append(log, over.substr(0, 40));
  std::this_thread::sleep_for(400ms);  // more than one poll with half a line waiting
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
  EXPECT_EQ(f.wait_events(3), (std::vector<std::string>{kStart, kStart, kOver}));
  f.stop();
}

TEST(Watch, WaitsForAMissingLogsFolderAndKeepsReadingWhenItGoes) {
  TempDir t;
  const fs::path logs = t.path / "Logs";
  Follower f(logs);
  EXPECT_TRUE(f.events_after(300ms).empty());
  append(logs / "2025_01_01" / "Power.log", bg_start());
  EXPECT_EQ(f.wait_events(1).size(), 1u);

  fs::rename(logs, t.path / "Moved");
  append(t.path / "Moved" / "2025_01_01" / "Power.log", line(kvn_test::game_entity("STEP", "FINAL_GAMEOVER")));
  EXPECT_EQ(f.wait_events(2), (std::vector<std::string>{kStart, kOver}));
  f.stop();
  EXPECT_EQ(f.wait_done(2s), std::string());
}

TEST(Watch, ReadErrorStopsWithTheSystemsText) {
  TempDir t;
  fs::create_directories(t.path / "2025_01_01" / "Power.log");
  Follower f(t.path);
  EXPECT_EQ(f.wait_done(5s), std::string("Is a directory (os error 21)"));
}

TEST(Watch, StopRequestEndsAnIdleWatcher) {
  TempDir t;
  Follower f(t.path / "nothing-here");
  std::this_thread::sleep_for(50ms);
  f.stop();
  EXPECT_EQ(f.wait_done(5s), std::string());
}

}  // namespace
