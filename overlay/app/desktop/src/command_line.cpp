/*
 * Turns the arguments into one CommandLine value and answers the modes that need nothing but text.
 * parse_command_line tests the special modes in a fixed order and returns at the first that
 * matches, so its last loop deals only with links, --automation and arguments to reject. Each
 * rejection is built by wrong(), and answer_at_once then turns the mode into printed text and an
 * exit status, or into nothing when the caller has to carry on.
 */
#include "command_line.hpp"

#include <cstdio>

#include "arguments.hpp"

#ifndef KVN_VERSION
#define KVN_VERSION "unknown"
#endif

namespace kvn_desktop {

namespace {

// An empty `b` means there is no second spelling. Without that test an empty argument would equal
// the default `b`, and `kvn-overlay ""` would be taken for --version.
bool one_of(const std::vector<std::string>& args, std::string_view a, std::string_view b = {}) {
  for (const auto& s : args)
    if (s == a || (!b.empty() && s == b)) return true;
  return false;
}

// An argument as an error line shows it; a link is not shown (it may carry a token).
std::string shown(const std::string& arg) { return is_link(arg.c_str()) ? "a link" : "'" + arg + "'"; }

CommandLine wrong(std::string text) {
  CommandLine c;
  c.mode = CommandLine::Mode::Wrong;
  c.error = "kvn-overlay: " + std::move(text) + " (kvn-overlay --help lists what it takes)";
  return c;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine c;
  // The history commands read their own arguments: paths may look like anything.
  if (!args.empty() && (args[0] == "--import-logs" || args[0] == "--history")) {
    c.mode = CommandLine::Mode::History;
    return c;
  }
  // Found at any position, so --help wins over links, --version and even unknown options beside
  // it.
  if (one_of(args, "--help", "-h")) {
    c.mode = CommandLine::Mode::Help;
    return c;
  }
  if (one_of(args, "--version")) {
    c.mode = CommandLine::Mode::Version;
    return c;
  }
  if (one_of(args, "--doctor")) {
    for (const auto& a : args)
      if (a != "--doctor" && a != "--fix") return wrong("--doctor takes only --fix, not " + shown(a));
    c.mode = CommandLine::Mode::Doctor;
    return c;
  }
  if (one_of(args, "--print-logs-dir")) {
    if (args.size() != 1) return wrong("--print-logs-dir takes nothing else");
    c.mode = CommandLine::Mode::PrintLogsDir;
    return c;
  }
  for (const auto& a : args) {
    if (a == "--automation") {
      c.automation = true;
    } else if (is_link(a.c_str())) {
      c.links.push_back(a);
    } else if (!a.empty() && a[0] == '-') {
      return wrong("unknown option '" + a + "'");
    } else {
      // An empty argument ends here too, since the branch above reads a[0] only when there is one.
      return wrong("'" + a + "' is neither an option nor a kvn:// link");
    }
  }
  return c;
}

std::string_view usage_text() {
  return "usage: kvn-overlay [kvn://LINK...]         start the overlay, or hand the links to the running one\n"
         "       kvn-overlay --doctor [--fix]        check the game's log setup; --fix writes what is missing\n"
         "       kvn-overlay --print-logs-dir        print the logs folder the overlay follows\n"
         "       kvn-overlay --import-logs PATH...   add the finished games of logs (files or folders) to the history\n"
         "       kvn-overlay --history [--json]      list the recorded games, newest first\n"
         "       kvn-overlay --help | --version\n"
         "\n"
         "The game is looked for in /Applications/Hearthstone, the Wine prefixes ~/.wine and ~/Games/*,\n"
         "and the Bottles bottles; KVN_LOGS_DIR names a logs folder to follow instead.\n";
}

std::string version_text() { return std::string("kvn-overlay ") + KVN_VERSION; }

std::optional<int> answer_at_once(const CommandLine& line) {
  switch (line.mode) {
    case CommandLine::Mode::Help:
      // fputs needs a terminating NUL; the view has one because it spans a whole string literal.
      std::fputs(usage_text().data(), stdout);
      return 0;
    case CommandLine::Mode::Version:
      std::puts(version_text().c_str());
      return 0;
    case CommandLine::Mode::Wrong:
      std::fprintf(stderr, "%s\n", line.error.c_str());
      return kUsageStatus;
    default:
      return std::nullopt;
  }
}

}  // namespace kvn_desktop
