// Entry points of the application core, called by the desktop shell.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <kvn_parser/event.hpp>
#include <kvn_shell/shell.hpp>

namespace kvn {

using kvn_shell::App;

// The three web origins shared by the core and the web document. Build
// defaults (CMake cache variables), overridden at run time by the environment
// variables KVN_SERVICE_BASE, KVN_CARD_IMAGE_BASE and KVN_RENDER_CDN_BASE when
// set and not empty. A trailing "/" is dropped.
struct WebOrigins {
  std::string service_base;     // serviceBase
  std::string card_image_base;  // cardImageServiceBase
  std::string render_cdn_base;  // renderCdnBase (CDN origin + "/v1")
};
// The player's own service (settings "service_url") comes between the
// environment and the build default.
WebOrigins web_origins(const std::optional<std::string>& user_service_url = std::nullopt);

inline constexpr std::string_view kHotkey = "CmdOrCtrl+Shift+B";

// The setup step, on the main thread once the main loop is ready and the
// window "main" exists: registers the managed state, the hotkey, the deep-link
// listener and the tray, shows "main" and starts the log watcher. Returns an
// error (hotkey refused, tray not created) that the shell must treat as fatal.
kvn_shell::Status setup_app(App& app);

// The window-event hook, main thread, for every event of every window.
void handle_window_event(App& app, std::string_view window_label, const kvn_shell::WindowEvent& event);

// Dispatches one command call. Returns false when the name is not one of the
// app's commands: the shell then rejects the call itself ("command not found").
// Otherwise the call is answered exactly once, possibly later from a worker
// thread ("card_art_path"). Main thread.
bool handle_command(App& app, const kvn_shell::Invocation& call);

// Deep-link listener: `report_json` is a JSON array of URL strings.
void on_deep_link_urls(App& app, std::string_view report_json);
// Applies one URL (already known to be an absolute URL).
void handle_deep_link(App& app, std::string_view url);

// Tray menu choice ("show", "settings", "reset"; anything else is ignored).
// "settings" shows the overlay and emits "kvn://open-settings". Main thread.
void handle_tray_menu(App& app, std::string_view item_id);
// Global hotkey press/release. Main thread.
void handle_hotkey(App& app, std::string_view hotkey, kvn_shell::KeyState state);
// The tray icon and menu the setup step builds.
kvn_shell::TrayIcon tray_model();

// Starts the log watcher thread over the game found now.
void start_log_watcher(kvn_shell::App& app);
// After a change of the game folder: stops the running watcher and starts
// another over the game found now (nothing when none was started).
void restart_log_watcher(kvn_shell::App& app);

// Log-watcher thread body: follows the newest Power.log until an I/O error,
// then emits "kvn://watcher-error" with its text. `stop` is for tests.
void watch_game_log(std::shared_ptr<App> app, std::stop_token stop = {});

// Prints `message` to standard error and ends the process (a programming
// error such as a missing managed object).
[[noreturn]] void fatal(std::string_view message);

// The managed object of type T; fatal when it was never registered.
template <class T>
std::shared_ptr<T> require_state(const App& app, std::string_view name) {
  auto p = app.try_state<T>();
  if (!p) fatal(std::string("state not managed: ") + std::string(name));
  return p;
}

}  // namespace kvn
