// Following a logs folder in tests: a temporary folder, appends, and a
// watcher on its own thread whose deliveries can be waited for.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvn_parser/watch.hpp"
#include "log_lines.hpp"

namespace kvn_test::watching {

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

inline void append(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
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
              stop,
              [this] {
                std::lock_guard lock(mu_);
                ends_.push_back(events_.size());
                cv_.notify_all();
              });
          std::lock_guard lock(mu_);
          error_ = std::move(e);
          done_ = true;
          cv_.notify_all();
        }) {}

  // Waits (up to 20 s, generous for a loaded machine) until `n` events
  // arrived; returns them all.
  std::vector<std::string> wait_events(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return events_.size() >= n || done_; });
    return events_;
  }
  std::vector<std::string> events_after(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_for(quiet);
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits (as above) until the watcher said `n` times that it read a log to
  // its end; returns the number of events delivered before each time.
  std::vector<std::size_t> wait_read_to_end(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return ends_.size() >= n || done_; });
    return ends_;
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
  std::vector<std::size_t> ends_;
  std::string error_;
  bool done_ = false;
  std::jthread thread_;
};

// Waits (up to 20 s) until a descriptor of this process open on `file` has
// read it up to `offset`: the watcher has taken in what the file held. False
// when that did not happen in time.
inline bool wait_read_up_to(const fs::path& file, std::uintmax_t offset) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::error_code ec;
  const fs::path target = fs::canonical(file, ec);
  do {
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) != target) continue;
      std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
      std::string key;
      std::uintmax_t pos = 0;
      while (info >> key && key != "pos:") {
      }
      if (info >> pos && pos >= offset) return true;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

inline const std::string kStart = R"({"type":"game_start","seed":null})";
inline const std::string kOver = R"({"type":"game_over","place":null})";
inline std::string line(const std::string& s) { return s + "\n"; }
// A game start and the type line that publishes it.
inline std::string bg_start() { return line(kvn_test::create_game()) + line(kvn_test::game_type("GT_BATTLEGROUNDS")); }

}  // namespace kvn_test::watching
