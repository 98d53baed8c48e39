// "kvn-overlay --doctor [--fix]" and "--print-logs-dir": the log setup, without a window.
#pragma once

#include <optional>

namespace kvn_desktop {

// The exit status when the arguments ask for the doctor, else nothing.
std::optional<int> doctor_cli(int argc, char** argv);

}  // namespace kvn_desktop
