// The history's command line, before any window or display is touched.
#pragma once

#include <optional>

namespace kvn_desktop {

// The exit status when the arguments ask for --import-logs or --history.
std::optional<int> history_cli(int argc, char** argv);

}  // namespace kvn_desktop
