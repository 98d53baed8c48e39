// The history's command line (--import-logs, --history): it works without a window,
// beside a running overlay.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kvn::history {

// `kvn-overlay --import-logs PATH...` and `kvn-overlay --history [--json]`.
// Returns the exit status when `args` (without the program name) ask for one
// of them, else nothing. `data_dir` holds "history.sqlite3".
std::optional<int> run_cli(const std::vector<std::string>& args, const std::filesystem::path& data_dir,
                           std::ostream& out, std::ostream& err, bool show_progress = false);

}  // namespace kvn::history
