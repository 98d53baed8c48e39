/*
 * Pins down which mode, links and flags each form of the command line gives, and what the error
 * line may say. The first test runs a table through parse_command_line, so a new form needs only a
 * new row. The second looks for the documented forms in the help text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

using kvn_desktop::CommandLine;
using kvn_desktop::parse_command_line;
using Mode = CommandLine::Mode;

// Fields left out of a row keep their defaults and are still compared, so {{"-h"}, Mode::Help}
// also demands that no links and no automation flag come back.
struct Case {
  std::vector<std::string> args;
  Mode mode;
  std::vector<std::string> links = {};
  bool automation = false;
  std::string error_names = {};  // Wrong: what the one line must name
};

TEST(CommandLine, EachFormOfTheCommandLine) {
  // Several rows fix the order of the tests in the parser: a link before --help is dropped and
  // Help returned, --help wins over --version, and "--odd-name.log" after --import-logs is a path,
  // not an unknown option.
  const std::vector<Case> cases = {
      {{}, Mode::Overlay},
      {{"--automation"}, Mode::Overlay, {}, true},
      {{"kvn://connect?token=a", "KVN://x"}, Mode::Overlay, {"kvn://connect?token=a", "KVN://x"}},
      {{"--automation", "kvn://connect?token=a"}, Mode::Overlay, {"kvn://connect?token=a"}, true},
      {{"--help"}, Mode::Help},
      {{"-h"}, Mode::Help},
      {{"kvn://connect?token=a", "--help"}, Mode::Help},
      {{"--version"}, Mode::Version},
      {{"--help", "--version"}, Mode::Help},
      {{"--doctor"}, Mode::Doctor},
      {{"--doctor", "--fix"}, Mode::Doctor},
      {{"--fix", "--doctor"}, Mode::Doctor},
      {{"--print-logs-dir"}, Mode::PrintLogsDir},
      {{"--import-logs", "a.log", "--odd-name.log"}, Mode::History},
      {{"--import-logs"}, Mode::History},  // its own usage line, status 2
      {{"--history", "--json"}, Mode::History},
      {{"--bogus"}, Mode::Wrong, {}, false, "'--bogus'"},
      {{"--fix"}, Mode::Wrong, {}, false, "'--fix'"},
      {{"--doctor", "--json"}, Mode::Wrong, {}, false, "'--json'"},
      {{"--doctor", "kvn://connect?token=s"}, Mode::Wrong, {}, false, "a link"},
      {{"--print-logs-dir", "x"}, Mode::Wrong, {}, false, "--print-logs-dir"},
      {{"Power.log"}, Mode::Wrong, {}, false, "'Power.log'"},
      {{"/path/to:file"}, Mode::Wrong, {}, false, "'/path/to:file'"},
      {{"kvn://connect?token=a", "--gapplication-service"}, Mode::Wrong, {}, false, "'--gapplication-service'"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // Names the row's arguments in a failure, since all rows share the same checks.
    SCOPED_TRACE(shown);
    const CommandLine got = parse_command_line(c.args);
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.links, c.links);
    EXPECT_EQ(got.automation, c.automation);
    if (c.mode == Mode::Wrong) {
      EXPECT_NE(got.error.find(c.error_names), std::string::npos) << got.error;
      EXPECT_EQ(got.error.find('\n'), std::string::npos) << "one line";
      // The row that pairs --doctor with a link matters most here: the link itself is the rejected
      // argument, so its error has to say "a link" instead of quoting it.
      EXPECT_EQ(got.error.find("token"), std::string::npos) << "a link is never echoed";
    }
  }
}

TEST(CommandLine, HelpNamesEveryFormAndTheWaysToPointAtTheGame) {
  const std::string help(kvn_desktop::usage_text());
  for (const char* form : {"--doctor [--fix]", "--print-logs-dir", "--import-logs PATH...", "--history [--json]",
                           "--help | --version", "kvn://LINK", "KVN_LOGS_DIR"})
    EXPECT_NE(help.find(form), std::string::npos) << form;
  EXPECT_EQ(help.back(), '\n');
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // version, which depends on the build, open.
  EXPECT_EQ(kvn_desktop::version_text().rfind("kvn-overlay ", 0), 0u);
}

}  // namespace
