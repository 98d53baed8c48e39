// "kvn-overlay --doctor [--fix]" and "--print-logs-dir": the log setup, without a window.
#pragma once

#include <cstdio>
#include <optional>

#include <kvn_parser/install.hpp>

namespace kvn_desktop {

// The exit status when the arguments ask for the doctor, else nothing.
std::optional<int> doctor_cli(int argc, char** argv);

// "--doctor" and "--doctor --fix": prints the findings (after the fix) and
// returns the exit status.
int run_doctor(bool apply_fix, const kvn_parser::SearchPlaces& places, std::FILE* out);

// "--print-logs-dir": the logs folder the overlay follows, one line on `out`,
// status 0; when the game is not found, one line on `err` and status 2.
int print_logs_dir(const kvn_parser::SearchPlaces& places, std::FILE* out, std::FILE* err);

}  // namespace kvn_desktop
