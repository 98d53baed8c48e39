// kvn-service import: the finished games of Power.log files, recorded through
// the same storage call as reported matches.
#include <kvn_parser/game_record.hpp>

#include <iostream>

#include "cli.hpp"
#include "import.hpp"
#include "log_files.hpp"

namespace kvn_service {

// Placement and hero are copied only when the log gave them; otherwise the fields keep the
// defaults of a fresh MatchRecord.
MatchRecord match_of(const kvn_parser::GameRecord& g) {
  MatchRecord m;
  m.source = "import";
  m.game_key = g.key;
  if (g.placement) m.placement = *g.placement;
  if (!g.hero.empty()) m.hero_card = g.hero;
  m.anomaly_dbf = g.anomaly;
  m.cards = g.cards;
  m.trinkets_offered = g.trinkets_offered;
  m.trinkets_picked = g.trinkets_picked;
  return m;
}

namespace {

// The finished games of a log, compressed (*.log.gz) or not.
kvn_parser::LogRecords read_records(const std::filesystem::path& file) {
  // extension() is the last suffix only, so "Power.log.gz" gives ".gz" and "Power.log" gives
  // ".log".
  if (file.extension() != ".gz") return kvn_parser::read_game_records(file);
  kvn_parser::LogRecords out;
  kvn_parser::GameRecorder recorder(kvn_parser::session_date_of(file));
  for_each_line(file, [&](std::string_view line) { recorder.feed_line(line); }, &out.error);
  // Taken even when for_each_line failed, so games finished before the bad spot are returned
  // beside the error.
  out.games = recorder.take_finished();
  return out;
}

}  // namespace

ImportCounts import_logs(Storage& storage, const std::vector<std::filesystem::path>& files,
                         std::vector<std::string>& errors) {
  ImportCounts n;
  for (const auto& file : files) {
    auto records = read_records(file);
    // An error does not skip the file: the games read from it are still recorded below.
    if (!records.error.empty()) errors.push_back(file.string() + ": " + records.error);
    for (const auto& g : records.games) {
      if (storage.record_match(match_of(g))) ++n.added;
      else ++n.repeated;
    }
  }
  return n;
}

// Returns 2 for a usage mistake, 1 when the database or a file failed, else 0; words before `from`
// are ignored.
int run_import(const std::vector<std::string>& words, std::size_t from) {
  std::string db_url = "sqlite:kvn-service.sqlite3";
  std::vector<std::string> args;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (words[i] == "--db") {
      if (i + 1 >= words.size()) {
        std::cerr << "kvn-service: --db needs a value\n";
        return 2;
      }
      // Steps over the value so it is not also taken for a path; with several --db the last one
      // wins.
      db_url = words[++i];
    } else {
      args.push_back(words[i]);
    }
  }
  if (args.empty()) {
    std::cerr << "kvn-service: import needs at least one log file or folder\n";
    return 2;
  }
  std::vector<std::string> errors;
  auto files = log_files(args, errors);
  try {
    Storage storage(open_database(db_url));
    auto n = import_logs(storage, files, errors);
    std::cout << n.added << " games added, " << n.repeated << " already recorded\n";
  } catch (const std::exception& e) {
    std::cerr << "kvn-service: " << e.what() << "\n";
    return 1;
  }
  // One unreadable file is enough for status 1, though the games of the others have been recorded.
  for (const auto& e : errors) std::cerr << "kvn-service: " << e << "\n";
  return errors.empty() ? 0 : 1;
}

}  // namespace kvn_service
