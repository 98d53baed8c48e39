/*
 * Turns the paths a caller names into a list of log files plus error texts. Folders are walked to
 * any depth and filtered by file name, while other paths skip that filter and are at most checked
 * to be regular files. Both routes append to one result, which is sorted and stripped of repeats
 * as a whole when a merged list is wanted.
 */
#include "kvn_parser/find_logs.hpp"

#include <algorithm>

namespace kvn_parser {

namespace fs = std::filesystem;

namespace {

bool is_log_name(const std::string& name, bool compressed) {
  return name.ends_with(".log") || (compressed && name.ends_with(".log.gz"));
}

void search_folder(const fs::path& folder, const LogSearch& how, std::vector<fs::path>& out) {
  // Marks where this folder's files begin, so the sort below leaves earlier paths in the caller's
  // order.
  const std::size_t first = out.size();
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;  // a dangling link: passed over
    if (!it->is_regular_file(entry_ec)) continue;
    if (is_log_name(it->path().filename().string(), how.compressed)) out.push_back(it->path());
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

void add_named(const fs::path& path, const LogSearch& how, FoundLogs& out) {
  std::error_code ec;
  if (!how.check_named_files || fs::is_regular_file(path, ec)) {
    out.files.push_back(path);
  } else if (fs::exists(fs::symlink_status(path, ec))) {
    // symlink_status looks at the link itself, so a dangling link lands here too.
    out.errors.push_back(path.string() + ": not a regular file");  // a FIFO or a device would block or never end
  } else {
    out.errors.push_back(path.string() + ": no such file or folder");
  }
}

}  // namespace

FoundLogs find_logs(const std::vector<fs::path>& paths, const LogSearch& how) {
  FoundLogs out;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      search_folder(path, how, out.files);
    } else {
      add_named(path, how, out);
    }
  }
  if (how.merged) {
    // unique drops only neighbours, hence the sort first; a/x.log and ./a/x.log differ and both
    // stay.
    std::sort(out.files.begin(), out.files.end());
    out.files.erase(std::unique(out.files.begin(), out.files.end()), out.files.end());
  }
  return out;
}

}  // namespace kvn_parser
