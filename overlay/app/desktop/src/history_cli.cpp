/*
 * Hands the arguments to the history library when the first one is --import-logs or --history, and
 * returns its status. Anything else yields nothing, so start-up goes on.
 */
#include "history_cli.hpp"

#include <unistd.h>

#include <iostream>

#include "kvn_overlay/history_command_line.hpp"
#include "kvn_shell_gtk/gtk_app.hpp"
#include "kvn_shell_gtk/paths.hpp"

namespace kvn_desktop {

std::optional<int> history_cli(int argc, char** argv) {
  // Needs argc to be at least 1, because the range starts after the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "--import-logs" && args[0] != "--history")) return std::nullopt;
  const auto paths = kvn_shell_gtk::app_paths(kvn_shell_gtk::ShellConfig{}.identifier);
  const auto status = kvn::history::run_cli(args, paths.data, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
  std::cout.flush();  // the caller ends the process without unwinding
  std::cerr.flush();
  return status;
}

}  // namespace kvn_desktop
