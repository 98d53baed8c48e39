// kvn-parse: prints the game events of Power.log files, or follows the logs folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvn_parser/line_assembler.hpp"
#include "kvn_parser/parser.hpp"
#include "kvn_parser/watch.hpp"

namespace {

using kvn_parser::Event;

void usage() {
  std::fputs(
      "usage: kvn-parse [--stats] FILE...\n"
      "       kvn-parse [--stats] --follow [DIR]\n"
      "Prints each game event as one line of JSON.\n",
      stderr);
}

struct Stats {
  std::map<std::string_view, std::size_t> by_type;  // wire tags are static strings
  std::size_t bytes = 0;
  std::size_t lines = 0;
  std::chrono::steady_clock::duration spent{};

  void count(const Event& e) { ++by_type[kvn_parser::wire_tag(e)]; }
  void print() const {
    const double secs = std::chrono::duration<double>(spent).count();
    for (const auto& [tag, n] : by_type) {
      std::fprintf(stderr, "%-16.*s %zu\n", static_cast<int>(tag.size()), tag.data(), n);
    }
    std::fprintf(stderr, "bytes            %zu\nlines            %zu\nseconds          %.3f\n", bytes,
                 lines, secs);
    if (secs > 0) std::fprintf(stderr, "MB/s             %.1f\n", bytes / secs / 1e6);
  }
};

// Parses one whole file; returns the error text, or an empty string.
std::string parse_file(const char* path, Stats& stats, std::string& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const auto start = std::chrono::steady_clock::now();
  kvn_parser::Parser parser;
  kvn_parser::LineAssembler lines;
  // Read in small pieces (a large buffer costs more in fresh pages than it saves
  // in calls); the parser's batch stays one megabyte of the file.
  constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
  std::vector<char> buf(64 * 1024);
  std::size_t batch_bytes = 0;
  const auto feed = [&](std::string_view line) {
    ++stats.lines;
    parser.feed_line(line);
  };
  // Events are written out as they settle rather than gathered for the whole
  // file; the text waits in `out`, whose room is set once from the file's size
  // (the events' text is a few parts in a thousand of the log's).
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(out.size() + static_cast<std::size_t>(st.st_size) / 256);
  const auto write_out = [&](const std::vector<Event>& events) {
    for (const Event& e : events) {
      stats.count(e);
      out += kvn_parser::to_json(e);
      out += '\n';
    }
  };
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::strerror(err);
    }
    if (n == 0) {
      if (batch_bytes > 0) parser.end_batch();
      break;
    }
    stats.bytes += static_cast<std::size_t>(n);
    lines.push(std::string_view(buf.data(), static_cast<std::size_t>(n)), feed);
    batch_bytes += static_cast<std::size_t>(n);
    if (batch_bytes >= kBatchBytes) {
      parser.end_batch();
      write_out(parser.take_settled_events());
      batch_bytes = 0;
    }
  }
  ::close(fd);
  lines.finish(feed);
  parser.end_batch();
  write_out(parser.take_settled_events());
  write_out(parser.events());
  stats.spent += std::chrono::steady_clock::now() - start;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bool stats_wanted = false, follow = false;
  std::vector<const char*> args;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options_done && a == "--stats") {
      stats_wanted = true;
    } else if (!options_done && a == "--follow") {
      follow = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      usage();
      return 0;
    } else if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.size() > 1 && a.front() == '-') {
      usage();
      return 2;
    } else {
      args.push_back(argv[i]);
    }
  }

  Stats stats;
  if (follow) {
    if (args.size() > 1) {
      usage();
      return 2;
    }
    const auto dir = args.empty() ? kvn_parser::default_logs_dir() : std::filesystem::path(args[0]);
    const std::string error = kvn_parser::watch(dir, [&](const Event& e) {
      stats.count(e);
      const std::string line = kvn_parser::to_json(e) + '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    });
    std::fprintf(stderr, "%s\n", error.c_str());
    if (stats_wanted) stats.print();
    return 1;
  }

  if (args.empty()) {
    usage();
    return 2;
  }
  int status = 0;
  std::string out;
  for (const char* path : args) {
    out.clear();
    if (std::string error = parse_file(path, stats, out); !error.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "kvn-parse: %s: %s\n", path, error.c_str());
      status = 2;
      continue;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  if (std::fflush(stdout) != 0 && status == 0) status = 1;
  if (stats_wanted) stats.print();
  return status;
}
