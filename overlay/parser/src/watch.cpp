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

#include "kvn_parser/game_key.hpp"
#include "kvn_parser/install.hpp"
#include "kvn_parser/line_assembler.hpp"
#include "kvn_parser/os_error.hpp"
#include "kvn_parser/parser.hpp"
#include "kvn_parser/regular_file.hpp"

namespace kvn_parser {
namespace fs = std::filesystem;
namespace {

constexpr auto kPoll = std::chrono::milliseconds(250);

bool is_dir(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using Fd = UniqueFd;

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
    // IN_ATTRIB: the log's link count drops when a new one replaces it.
    file_wd_ = ::inotify_add_watch(fd_.get(), file.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF);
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

fs::path default_logs_dir() { return choose_logs_dir(find_installations(search_places())); }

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

namespace {

// One opened log: its descriptor, identity and how far it was read.
struct OpenLog {
  fs::path path;
  Fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t offset = 0;
  // The log's first bytes as read: a log truncated and written again past
  // the read position before the next look has the same size story but
  // another start.
  std::string head;
};

constexpr std::size_t kHeadBytes = 256;

// Whether the log still starts with the bytes it was read with.
bool same_start(const OpenLog& log) {
  if (log.head.empty()) return true;
  std::string now(log.head.size(), '\0');
  std::size_t got = 0;
  while (got < now.size()) {
    const ssize_t n = ::pread(log.fd.get(), now.data() + got, now.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == now.size() && now == log.head;
}

enum class OpenResult { opened, skipped, failed };

// Opens `path` only when it is a regular file: a FIFO would block the open or
// the read, a device such as /dev/zero never ends. The check is made on the
// opened descriptor, so nothing swapped in after the first look is followed.
OpenResult open_log(const fs::path& path, OpenLog& out, std::string& error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return OpenResult::skipped;  // gone again
  if (S_ISDIR(st.st_mode)) {
    error = os_error(EISDIR);
    return OpenResult::failed;
  }
  if (!S_ISREG(st.st_mode)) return OpenResult::skipped;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return OpenResult::skipped;
    error = os_error(errno);
    return OpenResult::failed;
  }
  if (::fstat(fd.get(), &st) != 0) {
    error = os_error(errno);
    return OpenResult::failed;
  }
  if (!S_ISREG(st.st_mode)) return OpenResult::skipped;
  out.path = path;
  out.fd = std::move(fd);
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.offset = 0;
  return OpenResult::opened;
}

}  // namespace

std::string watch(const fs::path& logs_dir, const std::function<void(const Event&)>& on_event,
                  std::stop_token stop, const std::function<void()>& on_read_to_end,
                  const WatchExtras& extras) {
  using Clock = std::chrono::steady_clock;
  // At most this much is read in one pass, so a newer log and a stop request
  // are still noticed while a large log is read.
  constexpr std::size_t kPassBytes = std::size_t{4} << 20;
  Parser parser;
  CardNameLearner names;
  OpeningDigest opening;
  std::optional<std::size_t> game_start;  // index of the latest start among the events
  std::optional<OpenLog> current;
  LineAssembler lines;
  std::size_t delivered = 0;
  bool read_to_end = false;  // of the log opened last
  std::vector<char> buf(64 * 1024);
  std::string error;

  Notifier notifier;
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  std::stop_callback on_stop(stop, [&wake] {
    const std::uint64_t one = 1;
    if (wake.get() >= 0) {
      [[maybe_unused]] const auto r = ::write(wake.get(), &one, sizeof one);
    }
  });

  // Starts reading `path` from its beginning with a fresh parser; a path that
  // is not a regular file leaves the current log as it was.
  const auto follow = [&](const fs::path& path) -> bool {
    OpenLog opened;
    const OpenResult r = open_log(path, opened, error);
    if (r == OpenResult::failed) return false;
    if (r == OpenResult::opened) {
      parser = Parser();
      names = CardNameLearner();
      opening = OpeningDigest();
      game_start.reset();
      current = std::move(opened);  // the old log closes only once the new one is open
      lines = LineAssembler();
      delivered = 0;
      read_to_end = false;
      notifier.watch_file(current->path);
    }
    return true;
  };

  // Events go out after each line, so that a game's key is the one of the
  // lines read up to its game over.
  const auto deliver = [&] {
    const auto& events = parser.events();
    for (; delivered < events.size(); ++delivered) {
      const Event& event = events[delivered];
      if (std::holds_alternative<GameStart>(event)) game_start = delivered;
      if (extras.on_game_key && std::holds_alternative<GameOver>(event)) {
        // The header may complete the start's seed after the start went out.
        std::optional<std::string> key;
        if (game_start) key = game_key(std::get<GameStart>(events[*game_start]).seed, opening);
        extras.on_game_key(key);
      }
      on_event(event);
    }
  };
  const auto feed = [&](std::string_view line) {
    opening.feed_line(line);
    if (extras.on_card_names) names.feed_line(line);
    parser.feed_line(line);
    deliver();
  };

  bool list_now = true;
  auto last_listing = Clock::now();
  for (;;) {
    if (stop.stop_requested()) return {};

    if (list_now) {
      list_now = false;
      last_listing = Clock::now();
      notifier.watch_dir(logs_dir);
      const auto latest = newest_power_log(logs_dir);
      if (latest && (!current || *latest != current->path) && !follow(*latest)) return error;
    }

    if (current) {
      // The game truncates its log in place or writes a new one at the same
      // path when it restarts: either way the log is read again from its start
      // (also when it was written past the old read position before this look).
      struct stat at_path{}, open_st{};
      const bool replaced = ::stat(current->path.c_str(), &at_path) == 0 &&
                            (at_path.st_dev != current->dev || at_path.st_ino != current->ino);
      const bool shrank = ::fstat(current->fd.get(), &open_st) == 0 && open_st.st_size < current->offset;
      if (replaced || shrank || !same_start(*current)) {
        const fs::path path = current->path;
        current.reset();
        if (!follow(path)) return error;
      }
    }

    bool more = false;
    bool at_end = false;
    if (current) {
      std::size_t pass = 0;
      for (;;) {
        if (pass >= kPassBytes) {
          more = true;
          break;
        }
        const ssize_t n = ::read(current->fd.get(), buf.data(), buf.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) break;
          return os_error(errno);
        }
        if (n == 0) {
          at_end = true;
          break;
        }
        pass += static_cast<std::size_t>(n);
        current->offset += n;
        if (current->head.size() < kHeadBytes) {
          current->head.append(buf.data(), std::min(kHeadBytes - current->head.size(), static_cast<std::size_t>(n)));
        }
        lines.push(std::string_view(buf.data(), static_cast<std::size_t>(n)), feed);
        if (stop.stop_requested()) return {};
      }
      parser.end_batch();
      deliver();
      if (extras.on_card_names) {
        if (auto learnt = names.take_learnt(); !learnt.empty()) extras.on_card_names(learnt);
      }
      if (at_end && !read_to_end) {
        read_to_end = true;
        if (on_read_to_end) on_read_to_end();
      }
    }

    const auto since = Clock::now() - last_listing;
    const auto wait = more || since >= kPoll
                          ? std::chrono::milliseconds(0)
                          : std::chrono::duration_cast<std::chrono::milliseconds>(kPoll - since);
    pollfd fds[2] = {{notifier.fd(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (ready > 0 && (fds[0].revents & POLLIN) && notifier.drain()) list_now = true;
    if (Clock::now() - last_listing >= kPoll) list_now = true;
  }
}

}  // namespace kvn_parser
