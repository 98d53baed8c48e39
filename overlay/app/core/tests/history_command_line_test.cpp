// The history's command line: --import-logs and --history.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <sstream>

#include "kvn_overlay/history_command_line.hpp"
#include "kvn_parser/regular_file.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

const fs::path kLogs = fs::path(KVN_CORPUS_DIR) / "logs";

// Every call shares one data folder, so the second import meets the games of the first. The result
// is 0 on success, 1 when a given path cannot be imported and 2 for wrong usage; for arguments
// that are not a history command it tests false.
TEST(HistoryCli, ImportsOnceAndListsNewestFirstAsJsonLines) {
  TempDir dir;
  // A folder is searched recursively; a file is taken as given.
  const fs::path nested = dir.path() / "in" / "Hearthstone_2020_09_08_20_00_00";
  fs::create_directories(nested);
  fs::copy_file(kLogs / "bg-2020-09-08_6ba5467449.log", nested / "Power.log");
  fs::copy_file(kLogs / "constructed-2025-warrior.log", dir.path() / "in" / "constructed.log");
  write_file(dir.path() / "in" / "notes.txt", "not a log");
  // Three logs are reached, two through the folder and one by its own path. The constructed log
  // adds no game, so the count is 2.
  const std::vector<std::string> import = {"--import-logs", (dir.path() / "in").string(),
                                           (kLogs / "bg-2021-12-01_37ba6378b1.log").string()};
  std::ostringstream out, err;
  EXPECT_EQ(history::run_cli(import, dir.path() / "data", out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "2 games added, 0 already recorded\n");
  // Emptying the stream lets the next comparison see the output of the next run alone.
  out.str("");
  EXPECT_EQ(history::run_cli(import, dir.path() / "data", out, err), 0);
  EXPECT_EQ(out.str(), "0 games added, 2 already recorded\n");

  out.str("");
  EXPECT_EQ(history::run_cli({"--history", "--json"}, dir.path() / "data", out, err), 0);
  std::istringstream lines(out.str());
  std::vector<Json> rows;
  // Each line is parsed by itself, so a game spread over several lines would throw here.
  for (std::string line; std::getline(lines, line);) rows.push_back(Json::parse(line));
  ASSERT_EQ(rows.size(), 2u);
  // The 2021 game (dated from its file) is newer than the 2020 session's.
  EXPECT_EQ(rows[0]["key"], "496858439");
  EXPECT_EQ(rows[1]["started"], "2020-09-08T21:01:13");
  EXPECT_EQ(rows[1]["hero"], "TB_BaconShop_HERO_12");
  // The keys are compared in the order they are written, so a reordered or additional key fails as
  // much as a lost one.
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "started", "hero", "placement", "turns", "tier", "anomaly_dbf",
                                            "heroes_offered", "trinkets_picked", "cards", "fights"}));

  // A fresh stream, so the file name can only have come from this call.
  std::ostringstream missing_err;
  EXPECT_EQ(history::run_cli({"--import-logs", (dir.path() / "nope.log").string()}, dir.path() / "data", out,
                             missing_err),
            1);
  EXPECT_NE(missing_err.str().find("nope.log"), std::string::npos);
  EXPECT_EQ(history::run_cli({"--import-logs"}, dir.path() / "data", out, err), 2);
  EXPECT_EQ(history::run_cli({"--history", "--xml"}, dir.path() / "data", out, err), 2);
  EXPECT_FALSE(history::run_cli({"--automation"}, dir.path() / "data", out, err));
}

TEST(HistoryCli, ImportNamesWhatIsNotARegularLogFileAndNeverBlocksOnIt) {
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.log");
  fs::create_symlink(fifo, dir.path() / "pipe-link.log");
  write_file(dir.path() / "huge.log", "D 10:00:00.0000000 GameState.DebugPrintPower() - CREATE_GAME\n");
  // One byte over the limit is the smallest size to be refused. The file begins with a proper log
  // line, so the refusal rests on its size alone.
  fs::resize_file(dir.path() / "huge.log", kvn_parser::kMaxLogBytes + 1);  // sparse
  struct Case {
    fs::path path;
    std::string why;
  };
  const std::vector<Case> cases = {
      {fifo, "not a regular file"},
      {dir.path() / "zero.log", "not a regular file"},
      {dir.path() / "pipe-link.log", "not a regular file"},
      {dir.path() / "huge.log", "larger than 4 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    std::ostringstream out, err;
    // The import runs on its own thread so that a blocked one can be noticed. The lambda refers to
    // the streams and the case of this round, which is sound because the round does not end before
    // run.get().
    auto run = std::async(std::launch::async, [&] {
      return history::run_cli({"--import-logs", c.path.string()}, dir.path() / "data", out, err);
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked";
      // The destructor of a future from std::async waits for its thread, so reporting the failure
      // alone would still hang the test. Opening the write end frees a reader stuck on the pipe
      // and closing it gives end of file. With O_NONBLOCK the open fails at once when nobody is
      // reading.
      while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
    EXPECT_EQ(run.get(), 1);
    EXPECT_EQ(err.str(), "kvn-overlay: " + c.path.string() + ": " + c.why + "\n");
    // The totals are printed even when the only path given was refused.
    EXPECT_EQ(out.str(), "0 games added, 0 already recorded\n");
  }
}

}  // namespace
}  // namespace kvn::test
