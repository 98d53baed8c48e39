// Per-user folders of the application, following the XDG base directories.
#pragma once

#include <filesystem>
#include <string>

namespace kvn_shell_gtk {

// The application's identifier: D-Bus name, folder names, icon name.
inline constexpr const char* kAppIdentifier = "com.korvane.overlay";

struct AppPaths {
  std::filesystem::path config;   // settings.json
  std::filesystem::path cache;    // card-art/
  std::filesystem::path data;     // web view storage (local storage)
  std::filesystem::path runtime;  // single-instance lock and socket
};

// $XDG_CONFIG_HOME/<id>, $XDG_CACHE_HOME/<id>, $XDG_DATA_HOME/<id> with the
// XDG defaults under $HOME; relative XDG values are ignored as the standard asks.
AppPaths app_paths(const std::string& identifier);

}  // namespace kvn_shell_gtk
