// Reading finished games out of log files into the history store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kvn_parser/game_record.hpp>
#include <kvn_parser/line_assembler.hpp>

#include "kvn_overlay/history_store.hpp"

namespace kvn::history {

// The log files named by `paths`: a file as given; a folder searched
// recursively for "Power.log" and "*.log". Sorted, each once.
std::vector<std::filesystem::path> find_logs(const std::vector<std::filesystem::path>& paths);

// "Power.log" of every session folder directly under the logs folder.
std::vector<std::filesystem::path> session_logs(const std::filesystem::path& logs_dir);

struct ImportCount {
  std::size_t added = 0;
  std::size_t existing = 0;
  std::vector<std::string> errors;  // "<file>: <reason>"
};

struct LogDate {
  // "YYYY-MM-DD" of the first line, or "YYYY-MM-DDTHH:MM:SS" when the file's
  // modification time gives the last line's; empty when nothing tells.
  std::string date;
  kvn_parser::DateOf of = kvn_parser::DateOf::first_line;
};

// The day of the log's session (its folder's or its own name's date), else the
// file's modification day (local time), which is the day of its last line.
LogDate log_date(const std::filesystem::path& file);

// Records every finished game of `files`; `progress(done, total)` after each file.
// Throws std::runtime_error when the store fails.
ImportCount import_files(Store& store, const std::vector<std::filesystem::path>& files,
                         const std::function<void(std::size_t, std::size_t)>& progress = {});

// Follows the log the watcher follows, reading only what was added since the
// last call; restarts when the file changes or shrinks.
class LiveLog {
 public:
  // The games finished in `file` since the last call.
  std::vector<kvn_parser::GameRecord> read_new(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
  std::uintmax_t offset_ = 0;
  std::optional<kvn_parser::GameRecorder> recorder_;
  kvn_parser::LineAssembler lines_;
};

}  // namespace kvn::history
