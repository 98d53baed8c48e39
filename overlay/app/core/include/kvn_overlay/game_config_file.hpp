// One of the game's settings files (log.config, client.config) on disk:
// checked, and completed in place without ever leaving the game's Wine prefix.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kvn_overlay/log_config_text.hpp"

namespace kvn::log_setup {

// Each file is read and written only inside its `root` (the game's Wine
// prefix): a link that leads out of it, or to something that is not a regular
// file, and a file over 1 MiB are left alone (Refused). A FIFO never blocks.
struct FileCheck {
  enum class State { Ok, Missing, Incomplete, Unreadable, Refused };
  std::filesystem::path path;
  std::filesystem::path root;
  State state = State::Missing;
  std::vector<std::string> problems;  // Incomplete: what is wrong; Unreadable, Refused: why
};
FileCheck check_file(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view section,
                     const std::vector<Setting>& settings);

struct FixResult {
  enum class Outcome { Unchanged, Created, Updated, Failed };
  std::filesystem::path path;
  Outcome outcome = Outcome::Unchanged;
  std::filesystem::path backup;  // Updated: where the previous file was kept
  std::string error;             // Failed
};
// Completes the section in the file under `root`: writes a temporary file
// beside it and renames it over the file, after keeping the previous one as
// "<name>.bak-<UTC time>". A file without write permission is left
// alone (Failed: "read-only"), and so is one check_file refuses; missing
// folders are created. Run as root in a prefix someone else owns, what it
// creates is given to the prefix's owner (Failed when that cannot be done).
FixResult fix_file(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view section,
                   const std::vector<Setting>& settings, std::chrono::system_clock::time_point now);

}  // namespace kvn::log_setup
