#include "doctor_cli.hpp"

#include <cstdio>
#include <string_view>

#include "kvn_overlay/log_setup.hpp"
#include "kvn_shell_gtk/paths.hpp"

namespace kvn_desktop {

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
  const auto places = [] {
    return kvn::log_setup::search_places(kvn_shell_gtk::app_paths(kvn_shell_gtk::kAppIdentifier).config /
                                         "settings.json");
  };
  if (logs_dir && !doctor && !fix && !other) return kvn::log_setup::print_logs_dir(places(), stdout, stderr);
  if (!doctor) return std::nullopt;
  if (other || logs_dir) {
    std::fprintf(stderr, "usage: kvn-overlay --doctor [--fix]\n");
    return 64;
  }
  return kvn::log_setup::run_doctor(fix, places(), stdout);
}

}  // namespace kvn_desktop
