// The application handle the core talks to: everything it needs of the
// desktop. The GTK shell implements it for real, the in-memory shell for tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvn_shell/command.hpp"
#include "kvn_shell/result.hpp"
#include "kvn_shell/state.hpp"
#include "kvn_shell/window.hpp"

namespace kvn_shell {

enum class KeyState { Pressed, Released };

// One entry of the tray menu, in display order.
struct TrayItem {
  enum class Kind { Normal, Separator, Quit };
  Kind kind = Kind::Normal;
  std::string id;     // reported to the click callback; empty for Separator/Quit
  std::string label;  // empty for Separator
  bool enabled = true;
};

struct TrayIcon {
  std::string id = "main";
  std::string tooltip;
  std::vector<TrayItem> items;
};

// Thread-safety: every method may be called from any thread unless it says
// "main thread only". The shell must own its App through a std::shared_ptr:
// background threads hold the handle through shared_from_this/weak_from_this.
class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  // Managed state by type (see StateRegistry).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.template try_state<T>();
  }
  StateRegistry& state_registry() { return state_; }

  // Sends a named event with a JSON payload to every window's document; the
  // payload's key order is kept. Thread-safe; does not wait for delivery.
  virtual Status emit(std::string_view event, const Json& payload) = 0;

  // Like emit, for events that a document loaded again must not lose: the
  // shell keeps the events of this name from the last one sent with `restart`
  // on, and hands them again, in order, to a window's document that reloads
  // (reload button, restarted web process) once it reports ready, in place of
  // those sent while it reloaded. A document's first load still receives
  // everything sent while it was loading, as with emit. Thread-safe.
  virtual Status emit_kept(std::string_view event, const Json& payload, bool restart) = 0;

  // Orderly exit: stops the main loop; the process ends with `code`.
  virtual void exit(int code) = 0;

  // Per-user directories named after the app identifier
  // ("com.korvane.overlay"); need not exist yet. They never wait for the
  // main thread: the settings lock is held around config_dir().
  virtual Result<std::filesystem::path> config_dir() = 0;
  virtual Result<std::filesystem::path> cache_dir() = 0;
  virtual Result<std::filesystem::path> data_dir() = 0;

  // Opens a URL in the default browser without waiting for it.
  virtual Status open_url(std::string_view url) = 0;
  // Shows a local folder in the desktop's file manager without waiting for it.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;

  // Lets the player choose a folder in the system's folder chooser, opened at
  // `start` when given. `done` gets the chosen folder's path, or nullopt when
  // the chooser was cancelled or could not be shown; on the main thread.
  // Returns at once. Thread-safe.
  virtual void choose_folder(std::string title, std::optional<std::string> start,
                             std::function<void(std::optional<std::string>)> done) = 0;

  // The window with this label, or null. Windows are never destroyed by the core.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Creates a window. Main thread only. Fails with the shell's error text
  // (also when the label is taken).
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;

  // Runs `task` on the main loop, soon; returns at once. Thread-safe.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Whether the calling thread runs the main loop.
  virtual bool is_main_thread() const = 0;

  // Registers a system-wide hotkey, e.g. "CmdOrCtrl+Shift+B" (CmdOrCtrl is
  // Ctrl on Linux). Fails if the text does not parse or the system refuses
  // the grab. `on_key` runs on the main thread once for each press, a key
  // held down (its auto-repeats) being one press; a shell may also report the
  // release, the GTK shell does not. Main thread only.
  virtual Status register_hotkey(std::string_view accelerator,
                                 std::function<void(std::string_view accelerator, KeyState)> on_key) = 0;

  // Builds the tray icon with its menu. Items of kind Quit exit the app on
  // their own; clicks on Normal items call `on_click(id)` on the main thread.
  // Fails if the icon or menu cannot be created. Main thread only.
  virtual Status create_tray(const TrayIcon& icon, std::function<void(std::string_view id)> on_click) = 0;

  // Subscribes to deep links of the app's scheme ("kvn"): each batch of
  // opened URLs arrives as the text of a JSON array of URL strings, on the
  // main thread, in order. Main thread only.
  virtual void on_deep_links(std::function<void(std::string_view report_json)> listener) = 0;

 private:
  StateRegistry state_;
};

}  // namespace kvn_shell
