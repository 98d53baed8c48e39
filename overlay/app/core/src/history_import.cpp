/*
 * Turns Power.log files into game records, either in bulk for the Store or piece by piece from a
 * log that is still growing. The two finders supply paths, log_date gives a file the date to read
 * its lines against, and import_files reads the files in order and adds their games. LiveLog
 * instead keeps its byte offset, line assembler and recorder between calls, so read_new carries on
 * where the previous call stopped.
 */
#include "kvn_overlay/history_import.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <kvn_parser/find_logs.hpp>

namespace kvn::history {

namespace fs = std::filesystem;

std::vector<fs::path> find_logs(const std::vector<fs::path>& paths) {
  return kvn_parser::find_logs(paths, {.merged = true}).files;  // a missing file is reported by the import
}

// Looks one level down for subfolders that hold a regular Power.log. The result is sorted because
// directory iteration has no fixed order, and an unreadable logs_dir gives an empty list.
std::vector<fs::path> session_logs(const fs::path& logs_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(logs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (!it->is_directory(fe)) continue;
    const fs::path log = it->path() / "Power.log";
    if (fs::is_regular_file(log, fe)) out.push_back(log);
  }
  std::sort(out.begin(), out.end());
  return out;
}

LogDate log_date(const fs::path& file) {
  // A date found through the log itself wins. The DateOf value says which end of the file the date
  // belongs to.
  if (std::string d = kvn_parser::session_date_of(file); !d.empty()) return {d, kvn_parser::DateOf::first_line};
  // The file was last written when its last line was: that line's day.
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return {};
  const auto sys = std::chrono::file_clock::to_sys(written);
  const std::time_t t = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return {buf, kvn_parser::DateOf::last_line};
}

ImportCount import_files(Store& store, const std::vector<fs::path>& files,
                         const std::function<void(std::size_t, std::size_t)>& progress) {
  ImportCount count;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto date = log_date(files[i]);
    const auto read = kvn_parser::read_game_records(files[i], date.date, date.of);
    // An error does not stop the import: games read from the same file are still added, and the
    // next file follows.
    if (!read.error.empty()) count.errors.push_back(files[i].string() + ": " + read.error);
    for (const auto& game : read.games) {
      if (store.add(game)) {
        ++count.added;
      } else {
        ++count.existing;
      }
    }
    if (progress) progress(i + 1, files.size());
  }
  return count;
}

std::vector<kvn_parser::GameRecord> LiveLog::read_new(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return {};
  // Starts again from byte 0 on the first call, for another path, or when the file has shrunk:
  // with offset_ at 500 and a size of 200, the old position no longer exists. The recorder and the
  // assembler are renewed with the offset, or they would mix two logs.
  if (file != path_ || size < offset_ || !recorder_) {
    path_ = file;
    offset_ = 0;
    // The followed log is being written: its modification day is today, the
    // day its newest games are played.
    recorder_.emplace(log_date(file).date.substr(0, 10));
    lines_ = kvn_parser::LineAssembler();
  }
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return {};
  if (std::fseek(f, static_cast<long>(offset_), SEEK_SET) != 0) {
    std::fclose(f);
    return {};
  }
  std::vector<char> buf(1 << 20);
  auto feed = [this](std::string_view line) { recorder_->feed_line(line); };
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    // The offset counts bytes read, not complete lines. A line cut off at the end of a read has
    // its start in lines_, which therefore has to outlive the call.
    offset_ += n;
    if (n > 0) lines_.push(std::string_view(buf.data(), n), feed);
    if (n < buf.size()) break;
  }
  std::fclose(f);
  return recorder_->take_finished();
}

}  // namespace kvn::history
