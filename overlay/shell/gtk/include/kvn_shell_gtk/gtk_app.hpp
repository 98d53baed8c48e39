// The shell interface on GTK 3 and WebKitGTK: windows hosting the embedded
// document, the script bridge, tray, hotkey, single instance and deep links.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvn_shell/shell.hpp"
#include "kvn_shell_gtk/embedded.hpp"
#include "kvn_shell_gtk/paths.hpp"

namespace kvn_shell_gtk {

struct ShellConfig {
  std::string identifier = kAppIdentifier;
  std::string product_name = "Korvane";
  std::string version = "0.1.0";
  // Scheme serving the embedded document (origin "<scheme>://localhost").
  std::string app_scheme = "korvane";
  // Scheme serving cached card art: only files under <cache>/card-art/.
  std::string asset_scheme = "korvane-asset";
  // Scheme handed to us as deep links.
  std::string deep_link_scheme = "kvn";
  std::span<const EmbeddedFile> assets;
  // Web origins given to the document as window.__KVN__.config.
  nlohmann::json web_config = nlohmann::json::object();
  // Windows created before the setup step runs (the configured "main").
  std::vector<kvn_shell::WindowOptions> windows;
  // Lets WebKitWebDriver drive the web views.
  bool automation = false;
  // Icon name of the tray icon and the windows.
  std::string icon_name = kAppIdentifier;
  // A folder holding "<icon_name>.svg", used when the icon theme has no icon
  // of that name (a build run from its checkout, not installed).
  std::filesystem::path fallback_icon_dir;
};

struct Handlers {
  // Runs once on the main thread after the configured windows exist; an
  // error ends the process with "setup failed: <text>".
  std::function<kvn_shell::Status(kvn_shell::App&)> setup;
  // Every event of every window, main thread.
  std::function<void(kvn_shell::App&, kvn_shell::Window&, const kvn_shell::WindowEvent&)> window_event;
  // Every command call of a document, main thread; answer through the responder.
  std::function<void(kvn_shell::App&, kvn_shell::Invocation)> command;
};

class GtkApp;

// Builds the shell and runs its main loop; returns the exit status.
// `argv` may hold "kvn://…" URLs (deep links) and "--automation".
int run_gtk_app(ShellConfig config, Handlers handlers, int argc, char** argv);

// Accelerator text "CmdOrCtrl+Shift+B" in GTK form "<Ctrl><Shift>B"; nothing
// when it does not parse.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// The script injected at document start of our own documents.
std::string bridge_script(const std::string& label, const std::string& asset_base,
                          const nlohmann::json& config);

}  // namespace kvn_shell_gtk
