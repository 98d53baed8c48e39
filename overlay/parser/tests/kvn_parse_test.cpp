// The command-line tool: output, exit status and messages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "log_lines.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  // The exit code, or -1 if the tool did not exit by itself, for example when a signal ended it.
  int status;
  std::string out, err;
};

// The arguments go through the shell unquoted, so a path with a space would be split.
ToolRun run(const std::string& args) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/kvn-parse-test-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // With /dev/null as input, a tool that reads standard input sees its end at once instead of
  // waiting.
  const std::string cmd = std::string(KVN_PARSE_EXE) + " " + args + " >" + (dir / "out").string() + " 2>" +
                          (dir / "err").string() + " </dev/null";
  const int raw = std::system(cmd.c_str());
  // Both outputs must be read before the folder is removed.
  ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, kvn_test::read_all(dir / "out"), kvn_test::read_all(dir / "err")};
  fs::remove_all(dir);
  return r;
}

TEST(KvnParse, PrintsEachFilesEventsWithAFreshParser) {
  char tmpl[] = "/tmp/kvn-parse-in-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // The second file's seed line would complete the first file's start if the parser were shared.
  // The last line has no newline and is still read.
  std::ofstream(dir / "a.log") << kvn_test::create_game() << "\n"
                               << kvn_test::header_tag("GAME_SEED", "1") << "\n"
                               << kvn_test::game_type("GT_BATTLEGROUNDS");
  std::ofstream(dir / "b.log") << kvn_test::header_tag("GAME_SEED", "2") << "\n";
  const ToolRun r = run((dir / "a.log").string() + " " + (dir / "b.log").string());
  EXPECT_EQ(r.status, 0);
  // One event only: the second file's lone seed line starts no game.
  EXPECT_EQ(r.out, "{\"type\":\"game_start\",\"seed\":1}\n");
  fs::remove_all(dir);
}

TEST(KvnParse, MissingFileIsNamedWithItsErrorAndExitsTwo) {
  const ToolRun r = run("/nonexistent/Power.log");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kvn-parse: /nonexistent/Power.log: No such file or directory\n");
}

TEST(KvnParse, FollowReportsTheWatchersErrorAndExitsOne) {
  char tmpl[] = "/tmp/kvn-parse-logs-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // A directory stands where the log file is expected, so reading it fails with EISDIR, which is
  // 21 on Linux.
  fs::create_directories(dir / "2025_01_01" / "Power.log");
  const ToolRun r = run("--follow " + dir.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Is a directory (os error 21)\n");
  fs::remove_all(dir);
}

}  // namespace
