/*
 * Runs the log setup check and the logs folder lookup as terminal commands whose result is an exit
 * status. doctor_cli sorts the arguments into flags and, once they select a command, builds the
 * search places from settings.json and passes them to run_doctor or print_logs_dir. Those two get
 * their places and streams as parameters, so they can work on other folders and outputs.
 */
#include "doctor_cli.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kvn_overlay/log_setup.hpp"
#include "kvn_shell_gtk/paths.hpp"

namespace kvn_desktop {

namespace fs = std::filesystem;
namespace log_setup = kvn::log_setup;

int run_doctor(bool apply_fix, const kvn_parser::SearchPlaces& places, std::FILE* out) {
  log_setup::Diagnosis d = log_setup::diagnose(places);
  std::vector<std::string> lines;
  // Status 1 is the only one that leads to a repair; any other status is just described, and 0
  // adds "nothing to fix".
  if (apply_fix && log_setup::exit_status(d) == 1) {
    const log_setup::FixReport r = log_setup::fix(d, std::chrono::system_clock::now());
    // Diagnosed again so that both the printed findings and the returned status describe the state
    // after the repair, not the one that called for it.
    d = log_setup::diagnose(places);
    lines = log_setup::describe(d, fs::file_time_type::clock::now());
    lines.insert(lines.end(), r.lines.begin(), r.lines.end());
  } else {
    lines = log_setup::describe(d, fs::file_time_type::clock::now());
    if (apply_fix && log_setup::exit_status(d) == 0) lines.push_back("nothing to fix");
  }
  for (const auto& line : lines) std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
  return log_setup::exit_status(d);
}

int print_logs_dir(const kvn_parser::SearchPlaces& places, std::FILE* out, std::FILE* err) {
  const auto installations = kvn_parser::find_installations(places);
  if (installations.empty()) {
    std::fprintf(err, "kvn-overlay: the game was not found (kvn-overlay --doctor says where it looked)\n");
    return 2;
  }
  std::fprintf(out, "%s\n", kvn_parser::choose_logs_dir(installations).c_str());
  std::fflush(out);
  return 0;
}

std::optional<int> doctor_cli(int argc, char** argv) {
  bool doctor = false;
  bool fix = false;
  bool logs_dir = false;
  bool other = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--doctor") {
      doctor = true;
    } else if (arg == "--fix") {
      fix = true;
    } else if (arg == "--print-logs-dir") {
      logs_dir = true;
    } else {
      other = true;
    }
  }
  // A lambda, so that an ordinary start, which returns nothing below, does not look up the places.
  const auto places = [] {
    return log_setup::search_places(kvn_shell_gtk::app_paths(kvn_shell_gtk::kAppIdentifier).config /
                                    "settings.json");
  };
  if (logs_dir && !doctor && !fix && !other) return print_logs_dir(places(), stdout, stderr);
  if (!doctor) return std::nullopt;
  if (other || logs_dir) {
    std::fprintf(stderr, "usage: kvn-overlay --doctor [--fix]\n");
    return 64;
  }
  return run_doctor(fix, places(), stdout);
}

}  // namespace kvn_desktop
