// kvn-overlay, the front of the desktop app. A connect link carries the
// account token and /proc/PID/cmdline is open to every local user, so the
// links leave this process's command line first thing: this executable loads
// nothing but the C library, so main() runs within a moment of exec. Then it
// answers --help, --version and wrong arguments itself (no display needed)
// and starts the overlay, kvn-overlay-gui, in this same process with the links
// in a pipe; the overlay hands them to an instance that runs already, or
// applies them itself.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "command_line.hpp"
#include "link_pipe.hpp"

namespace {

namespace fs = std::filesystem;

// Beside this executable in the build tree; where the package puts it otherwise.
fs::path gui_executable() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : self.parent_path();
  for (const fs::path& candidate : {dir / "kvn-overlay-gui", dir / KVN_GUI_FROM_BIN}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return dir / KVN_GUI_FROM_BIN;
}

}  // namespace

int main(int argc, char** argv) {
  static kvn_desktop::Arguments args(argc, argv);
  const std::vector<std::string> given(args.argv() + 1, args.argv() + args.argc());
  const auto line = kvn_desktop::parse_command_line(given);
  if (const auto status = kvn_desktop::answer_at_once(line)) return *status;

  std::vector<char*> gui_argv{args.argv()[0]};  // the name stays: window class, messages
  if (line.mode == kvn_desktop::CommandLine::Mode::Overlay) {
    if (!line.links.empty()) {
      if (auto error = kvn_desktop::pass_links(line.links)) {
        std::fprintf(stderr, "kvn-overlay: %s\n", error->c_str());
        return 1;
      }
    }
    if (line.automation) gui_argv.push_back(const_cast<char*>("--automation"));
  } else {
    for (int i = 1; i < args.argc(); ++i) gui_argv.push_back(args.argv()[i]);
  }
  gui_argv.push_back(nullptr);
  const fs::path gui = gui_executable();
  std::fflush(nullptr);
  ::execv(gui.c_str(), gui_argv.data());
  std::perror(("kvn-overlay: cannot start " + gui.string()).c_str());
  return 127;
}
