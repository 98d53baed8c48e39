// The log files named on a command line: regular files as given (anything
// else is named in `errors`), folders searched for *.log and *.log.gz files,
// in the arguments' order.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvn_service {

std::vector<std::filesystem::path> log_files(const std::vector<std::string>& args, std::vector<std::string>& errors);

// Calls `line` for every line of the file, newline included (gzip-compressed
// files are read through zlib). False when the file cannot be read whole, with
// the reason in `error` ("not a regular file", ...).
bool for_each_line(const std::filesystem::path& file, const std::function<void(std::string_view)>& line,
                   std::string* error = nullptr);

}  // namespace kvn_service
