// The log files that paths given by the player name: a folder is searched
// for logs at any depth, anything else stands for one file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvn_parser {

struct LogSearch {
  // Compressed logs ("*.log.gz") are found too; their reader decompresses them.
  bool compressed = false;
  // One sorted list with each file once. Otherwise the paths' order is kept,
  // each folder's logs sorted, and a file given twice is listed twice.
  bool merged = false;
  // A path that is no folder is checked here: kept when it is a regular file,
  // else named in `errors`. Unchecked, it is kept as given and its reader
  // reports what is wrong with it.
  bool check_named_files = false;
};

struct FoundLogs {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> errors;  // "<path>: not a regular file", "<path>: no such file or folder"
};

// In a folder, a log is a regular file whose name ends in ".log" (".log.gz"
// when compressed ones are wanted); what cannot be read or is no regular
// file (a FIFO, a device, a dangling link) is passed over without a word.
FoundLogs find_logs(const std::vector<std::filesystem::path>& paths, const LogSearch& how = {});

}  // namespace kvn_parser
