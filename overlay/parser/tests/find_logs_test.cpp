// Finding the logs that the paths given on a command line name.
#include "kvn_parser/find_logs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "watch_util.hpp"

namespace {

namespace fs = std::filesystem;
using kvn_parser::LogSearch;
using kvn_test::watching::append;
using kvn_test::watching::TempDir;

// One folder tree serves every case. It mixes plain and compressed logs with entries that must
// never be listed from a folder: other extensions, a dangling link, a FIFO and a directory whose
// name ends in .log.
TEST(FindLogs, EachSearchKeepsItsCallersRules) {
  TempDir dir;
  const fs::path logs = dir.path / "logs", single = dir.path / "single.log";
  const fs::path pipe = dir.path / "pipe.log", missing = dir.path / "missing.log";
  const fs::path a = logs / "a" / "Power.log", b = logs / "b" / "Power.log", packed = logs / "a" / "old.log.gz";
  for (const auto& f : {a, b, packed, logs / "a" / "notes.txt", logs / "a" / "Power.log.bak", single}) {
    append(f, "line\n");
  }
  // Passed over in a folder without ending the search or blocking on it.
  fs::create_symlink(dir.path / "gone", logs / "0-dangling.log");
  // Opening a FIFO for reading blocks until a writer appears, so a search that opened what it
  // found would hang here.
  ASSERT_EQ(::mkfifo((logs / "a" / "fifo.log").c_str(), 0644), 0);
  fs::create_directories(logs / "c" / "folder.log");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

  // An empty how leaves the search options at their defaults, and errors are compared as whole
  // texts in the order of the paths.
  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    LogSearch how;
    std::vector<fs::path> files;
    std::vector<std::string> errors;
  };
  // The order is by character code: under logs/a, Power.log comes before old.log.gz because 'P'
  // (0x50) is less than 'o' (0x6f), which puts packed between a and b.
  const std::vector<Case> cases = {
      {"plain logs of a folder, sorted", {logs}, {}, {a, b}, {}},
      {"compressed ones too", {logs}, {.compressed = true}, {a, packed, b}, {}},
      {"in the paths' order, repeats kept", {single, logs, single}, {}, {single, a, b, single}, {}},
      {"merged: sorted, each once", {single, logs, b, single}, {.merged = true}, {a, b, single}, {}},
      {"named files unchecked are kept for their reader", {missing, pipe}, {}, {missing, pipe}, {}},
      {"named files checked",
       {missing, pipe, single},
       {.check_named_files = true},
       {single},
       {missing.string() + ": no such file or folder", pipe.string() + ": not a regular file"}},
      {"a missing folder is a missing path", {dir.path / "nowhere"}, {.check_named_files = true}, {},
       {(dir.path / "nowhere").string() + ": no such file or folder"}},
  };
  // The trace names the failing case, since the comparisons are the same for each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = kvn_parser::find_logs(c.paths, c.how);
    EXPECT_EQ(found.files, c.files);
    EXPECT_EQ(found.errors, c.errors);
  }
}

}  // namespace
