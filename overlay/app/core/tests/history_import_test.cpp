// Reading finished games out of log files: which files, each game once, and
// the day each game is dated.
#include <ctime>

#include "kvn_overlay/history_import.hpp"
#include "kvn_overlay/history_store.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using history::Store;

const fs::path kLogs = fs::path(KVN_CORPUS_DIR) / "logs";

// The repository's own logs always; the larger collection beside the checkout
// too where there is one. Both hold the same three finished games.
struct CorpusCase {
  fs::path logs;
  std::size_t files;
};

std::vector<CorpusCase> corpus_cases() {
  std::vector<CorpusCase> cases = {{fs::path(KVN_REPO_CORPUS_DIR) / "logs", 5}};
  std::error_code ec;
  if (!fs::equivalent(KVN_CORPUS_DIR, KVN_REPO_CORPUS_DIR, ec)) cases.push_back({kLogs, 15});
  return cases;
}

TEST(HistoryImport, EachFinishedCorpusGameOnceAndNothingTwice) {
  for (const auto& [logs, file_count] : corpus_cases()) {
    SCOPED_TRACE(logs.string());
    TempDir dir;
    auto store = Store::open(dir.path() / "h.sqlite3");
    ASSERT_TRUE(store);
    const auto files = history::find_logs({logs});
    EXPECT_EQ(files.size(), file_count);
    std::vector<std::size_t> progress;
    auto first = history::import_files(*store, files, [&](std::size_t done, std::size_t total) {
      EXPECT_EQ(total, files.size());
      progress.push_back(done);
    });
    EXPECT_EQ(first.added, 3u);
    EXPECT_EQ(first.existing, 0u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(progress.size(), files.size());
    const auto second = history::import_files(*store, files);
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(second.existing, 3u);

    std::map<std::string, std::optional<std::uint8_t>> placements;
    for (const auto& g : store->games()) placements[g.record.hero] = g.record.placement;
    EXPECT_EQ(placements, (std::map<std::string, std::optional<std::uint8_t>>{
                              {"", std::nullopt}, {"TB_BaconShop_HERO_12", 8}, {"BG20_HERO_102", 8}}));

    // Constructed games add nothing.
    std::vector<fs::path> constructed;
    for (const auto& f : files)
      if (f.filename().string().starts_with("constructed-")) constructed.push_back(f);
    EXPECT_FALSE(constructed.empty());
    TempDir other;
    auto empty = Store::open(other.path() / "h.sqlite3");
    const auto none = history::import_files(*empty, constructed);
    EXPECT_EQ(none.added + none.existing, 0u);
    EXPECT_TRUE(none.errors.empty());
  }
}

TEST(HistoryImport, ImportedGamesAreDatedFromTheLogNeverTheImport) {
  TempDir dir;
  const std::string text = read_file(kLogs / "bg-2020-09-08_6ba5467449.log");
  // An old client's log copied today: its modification time is set back to
  // after the session's end (21:06), past midnight: the game is still the 8th's.
  const fs::path plain = dir.path() / "old" / "Power.log";
  const fs::path session = dir.path() / "Hearthstone_2020_09_08_20_00_01" / "Power.log";
  const fs::path named = dir.path() / "saved" / "bg-2020-09-08_6ba5467449.log";
  for (const auto& f : {plain, session, named}) write_file(f, text);
  struct tm end{};
  end.tm_year = 2020 - 1900;
  end.tm_mon = 8;
  end.tm_mday = 9;
  end.tm_hour = 0;
  end.tm_min = 30;
  end.tm_isdst = -1;
  const std::time_t t = std::mktime(&end);
  const auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t));
  fs::last_write_time(plain, when);
  fs::last_write_time(named, when);

  struct Case {
    fs::path file;
    std::string date;
    kvn_parser::DateOf of;
  };
  const std::vector<Case> cases = {
      {session, "2020-09-08", kvn_parser::DateOf::first_line},
      {named, "2020-09-08", kvn_parser::DateOf::first_line},
      {plain, "2020-09-09T00:30:00", kvn_parser::DateOf::last_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto d = history::log_date(c.file);
    EXPECT_EQ(d.date, c.date);
    EXPECT_EQ(d.of, c.of);
    TempDir data;
    auto store = Store::open(data.path() / "h.sqlite3");
    ASSERT_EQ(history::import_files(*store, {c.file}).added, 1u);
    // Every copy gives the game's own day; the 2020 game starts at 21:01.
    EXPECT_EQ(store->games().at(0).record.started, "2020-09-08T21:01:13");
  }
}

}  // namespace
}  // namespace kvn::test
