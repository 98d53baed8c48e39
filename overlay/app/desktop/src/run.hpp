// Start-up of the desktop application.
#pragma once

#include <span>

#include "kvn_shell_gtk/embedded.hpp"

namespace kvn_desktop {

// The web document compiled into this executable (generated at build time).
std::span<const kvn_shell_gtk::EmbeddedFile> embedded_document();

// Builds the shell from the configuration, runs setup and the main loop;
// ends the process. Arguments: "kvn://…" links and "--automation";
// "--doctor [--fix]" checks the game's log setup instead (no window).
[[noreturn]] void run(int argc, char** argv);

}  // namespace kvn_desktop
