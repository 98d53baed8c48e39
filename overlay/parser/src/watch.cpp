#include "kvn_parser/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "kvn_parser/line_assembler.hpp"
#include "kvn_parser/parser.hpp"

namespace kvn_parser {
namespace fs = std::filesystem;
namespace {

constexpr auto kPoll = std::chrono::milliseconds(250);

std::string os_error(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

bool is_dir(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// inotify wake-ups for the logs folder and the open log. Without inotify the
// watcher still works on the 250 ms poll alone.
class Notifier {
 public:
  Notifier() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  int fd() const { return fd_.get(); }

  void watch_dir(const fs::path& dir) {
    if (fd_.get() < 0 || dir_wd_ >= 0) return;
    dir_wd_ = ::inotify_add_watch(
        fd_.get(), dir.c_str(),
        IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  }
  void watch_file(const fs::path& file) {
    if (fd_.get() < 0) return;
    if (file_wd_ >= 0) ::inotify_rm_watch(fd_.get(), file_wd_);
    file_wd_ = ::inotify_add_watch(fd_.get(), file.c_str(), IN_MODIFY);
  }
  // Consumes pending notifications; true when the folder itself changed.
  bool drain() {
    bool dir_changed = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->wd == dir_wd_) {
          dir_changed = true;
          // The folder went away: watch whatever takes its path next time.
          if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_.get(), dir_wd_);
          if (ev->mask & (IN_IGNORED | IN_MOVE_SELF)) dir_wd_ = -1;
        } else if (ev->wd == file_wd_ && (ev->mask & IN_IGNORED)) {
          file_wd_ = -1;
        }
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return dir_changed;
  }

 private:
  Fd fd_;
  int dir_wd_ = -1;
  int file_wd_ = -1;
};

}  // namespace

fs::path default_logs_dir() {
  if (const char* env = std::getenv("KVN_LOGS_DIR"); env && *env) return fs::path(env);
  std::vector<fs::path> candidates{"/Applications/Hearthstone/Logs"};
  if (const char* home = std::getenv("HOME"); home && *home) {
    candidates.push_back(fs::path(home) / "Games/battlenet/drive_c/Program Files (x86)/Hearthstone/Logs");
    candidates.push_back(fs::path(home) / ".wine/drive_c/Program Files (x86)/Hearthstone/Logs");
  }
  for (const auto& c : candidates) {
    if (is_dir(c)) return c;
  }
  return candidates.front();
}

std::optional<fs::path> newest_power_log(const fs::path& logs_dir) {
  DIR* d = ::opendir(logs_dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (is_dir(logs_dir / e->d_name)) names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    fs::path candidate = logs_dir / *it / "Power.log";
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
  }
  return std::nullopt;
}

std::string watch(const fs::path& logs_dir, const std::function<void(const Event&)>& on_event,
                  std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  Parser parser;
  std::optional<fs::path> current;
  Fd file;
  LineAssembler lines;
  std::size_t delivered = 0;
  std::vector<char> buf(64 * 1024);

  Notifier notifier;
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  std::stop_callback on_stop(stop, [&wake] {
    const std::uint64_t one = 1;
    if (wake.get() >= 0) {
      [[maybe_unused]] const auto r = ::write(wake.get(), &one, sizeof one);
    }
  });

  bool list_now = true;
  auto last_listing = Clock::now();
  for (;;) {
    if (stop.stop_requested()) return {};

    if (list_now) {
      list_now = false;
      last_listing = Clock::now();
      notifier.watch_dir(logs_dir);
      const auto latest = newest_power_log(logs_dir);
      if (latest && (!current || *latest != *current)) {
        Fd opened(::open(latest->c_str(), O_RDONLY | O_CLOEXEC));
        if (opened.get() < 0) return os_error(errno);
        parser = Parser();
        file = std::move(opened);  // the old log closes only once the new one is open
        current = *latest;
        lines = LineAssembler();
        delivered = 0;
        notifier.watch_file(*current);
      }
    }

    if (file.get() >= 0) {
      for (;;) {
        const ssize_t n = ::read(file.get(), buf.data(), buf.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return os_error(errno);
        }
        if (n == 0) break;
        lines.push(std::string_view(buf.data(), static_cast<std::size_t>(n)),
                   [&](std::string_view line) { parser.feed_line(line); });
        if (stop.stop_requested()) return {};
      }
      const auto& events = parser.events();
      for (; delivered < events.size(); ++delivered) on_event(events[delivered]);
    }

    const auto since = Clock::now() - last_listing;
    const auto wait = since >= kPoll ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(kPoll - since);
    pollfd fds[2] = {{notifier.fd(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (ready > 0 && (fds[0].revents & POLLIN) && notifier.drain()) list_now = true;
    if (Clock::now() - last_listing >= kPoll) list_now = true;
  }
}

}  // namespace kvn_parser
