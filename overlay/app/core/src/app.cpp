/*
 * Starts the overlay and routes its events. Setup registers the shared state on the App, then the
 * hotkey, deep links, main window and tray, and last the history, the fight odds and the log
 * watcher. Tray and hotkey callbacks come back to the handlers here, which show, hide or reset
 * windows. The watcher follows the game's log on a detached thread and hands each event on to the
 * game state, fight odds and history; a restart stops it through its token and starts another.
 */
#include "kvn_overlay/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <kvn_parser/watch.hpp>

#include "kvn_overlay/appearance.hpp"
#include "kvn_overlay/card_names.hpp"
#include "kvn_overlay/catch_up.hpp"
#include "kvn_overlay/fight_odds.hpp"
#include "kvn_overlay/fight_simulator.hpp"
#include "kvn_overlay/game_state.hpp"
#include "kvn_overlay/history.hpp"
#include "kvn_overlay/live_game_key.hpp"
#include "kvn_overlay/windows.hpp"
#include "kvn_overlay/log_setup.hpp"
#include "kvn_overlay/placement.hpp"
#include "kvn_overlay/settings.hpp"

namespace kvn {

using kvn_shell::KeyState;
using kvn_shell::Status;
using kvn_shell::TrayIcon;
using kvn_shell::TrayItem;
using kvn_shell::WindowEventKind;

namespace {

// A set, non-empty environment variable wins over the built-in value. Every trailing "/" goes,
// because callers append paths that start with one: "host//" becomes "host".
std::string origin_setting(const char* env_name, const char* built_in) {
  std::string value = built_in;
  if (const char* env = std::getenv(env_name); env && *env) value = env;
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

// For the service the order is KVN_SERVICE_BASE, then the player's own URL, then the build's
// default; the two picture origins have no player setting.
WebOrigins web_origins(const std::optional<std::string>& user_service_url) {
  const std::string service_default = user_service_url ? *user_service_url : std::string(KVN_DEFAULT_SERVICE_BASE);
  return {origin_setting("KVN_SERVICE_BASE", service_default.c_str()),
          origin_setting("KVN_CARD_IMAGE_BASE", KVN_DEFAULT_CARD_IMAGE_BASE),
          origin_setting("KVN_RENDER_CDN_BASE", KVN_DEFAULT_RENDER_CDN_BASE)};
}

void fatal(std::string_view message) {
  // The view need not end in NUL, so its length is passed as the precision.
  std::fprintf(stderr, "kvn-overlay: %.*s\n", static_cast<int>(message.size()), message.data());
  // abort() need not flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// The item advertises the hotkey in the platform's own notation.
#ifdef __APPLE__
constexpr const char* kShowOverlayLabel = "Show Overlay  (\u2318\u21e7B)";
#else
constexpr const char* kShowOverlayLabel = "Show Overlay  (Ctrl+Shift+B)";
#endif

// The ids are the ones handle_tray_menu compares against; an id changed here alone would make its
// item do nothing.
TrayIcon tray_model() {
  TrayIcon icon;
  icon.id = "main";
  icon.tooltip = "Korvane";
  icon.items = {
      {TrayItem::Kind::Normal, "show", kShowOverlayLabel, true},
      {TrayItem::Kind::Normal, "settings", "Settings\u2026", true},
      {TrayItem::Kind::Normal, "history", "Match History", true},
      {TrayItem::Kind::Normal, "reset", "Reset Window Position", true},
      {TrayItem::Kind::Separator, "", "", true},
      {TrayItem::Kind::Quit, "", "Quit Korvane", true},
  };
  return icon;
}

// The first error ends the setup and is returned, so a failed hotkey or tray means that neither
// history nor the log watcher starts. By the time the tray can fail, the main window is already
// shown.
Status setup_app(App& app) {
  app.manage(std::make_shared<settings::Store>(settings::load(app)));
  app.manage(std::make_shared<settings::FrameSaverTx>(settings::spawn_frame_saver(app)));
  app.manage(std::make_shared<settings::FramePersist>(true));
  app.manage(std::make_shared<GameState>());
  app.manage(std::make_shared<ActiveComp>());
  app.manage(std::make_shared<card_names::Learnt>());

  // The callbacks hold a weak handle, so that a callback stored by the app does not keep the app
  // itself alive.
  std::weak_ptr<App> weak = app.weak_from_this();
  if (auto err = app.register_hotkey(kHotkey, [weak](std::string_view hotkey, KeyState state) {
        if (auto a = weak.lock()) handle_hotkey(*a, hotkey, state);
      })) {
    return err;
  }

  app.on_deep_links([weak](std::string_view report) {
    if (auto a = weak.lock()) on_deep_link_urls(*a, report);
  });

  // Frame and opacity are applied before show(), so the window does not first appear elsewhere and
  // then jump.
  if (auto main = app.get_window("main")) {
    float_above_fullscreen(*main);
    settings::restore_frame(app, *main);
    apply_window_opacity(app);
    (void)main->show();
  }

  if (auto err = app.create_tray(tray_model(), [weak](std::string_view id) {
        if (auto a = weak.lock()) handle_tray_menu(*a, id);
      })) {
    return err;
  }

  start_history(app, kvn_parser::choose_logs_dir(kvn_parser::find_installations(log_setup::search_places(app))));
  start_fight_odds(app, kvn_sim_fights());
  start_log_watcher(app);
  return kvn_shell::ok_status();
}

void handle_window_event(App& app, std::string_view window_label, const kvn_shell::WindowEvent& event) {
  // The window manager's close (Alt+F4, title bar) hides the guide like its
  // own close button, so it must drop the active comp the same way.
  if (window_label == "comp" && event.kind == WindowEventKind::CloseRequested) {
    (void)set_active_comp(app, std::nullopt);
    return;
  }
  if (window_label != "main") return;
  if (event.kind != WindowEventKind::Moved && event.kind != WindowEventKind::Resized) return;
  // Only a registered flag that holds false blocks saving; without one, moves and resizes are
  // still passed on.
  if (auto persist = app.try_state<settings::FramePersist>();
      persist && !persist->value.load(std::memory_order_relaxed)) {
    return;
  }
  // Just a signal: the event's geometry is not sent along.
  if (auto tx = app.try_state<settings::FrameSaverTx>()) (void)tx->send();
}

void handle_tray_menu(App& app, std::string_view item_id) {
  if (item_id == "show") {
    show_main_overlay(app);
  } else if (item_id == "settings") {
    // Reachable between matches too, when the overlay is only its idle pill.
    show_main_overlay(app);
    (void)app.emit("kvn://open-settings", nullptr);
  } else if (item_id == "history") {
    (void)open_history_window(app);
  } else if (item_id == "reset") {
    auto main = app.get_window("main");
    if (!main) return;
    settings::reset_frame(app, *main);
    show_main_overlay(app);
  }
}

// Acts on the press alone; reacting to the release too would undo each toggle at once.
void handle_hotkey(App& app, std::string_view, KeyState state) {
  if (state != KeyState::Pressed) return;
  auto main = app.get_window("main");
  if (!main) return;
  // When visibility cannot be read, the window is treated as visible and hidden.
  auto visible = main->is_visible();
  if (visible.ok() && !*visible) {
    (void)main->show();
  } else {
    (void)main->hide();
  }
}

namespace {
// The running log watcher's stop request; its thread is never joined.
struct LogWatcher {
  // Held over both the stop and the start of a successor, so concurrent restarts cannot leave two
  // watchers without a stop request.
  std::mutex mutex;
  std::stop_source stop;
};

void spawn_log_watcher(App& app, std::stop_token stop) {
  try {
    // The thread owns a strong pointer, so the app lives at least until watch_game_log returns.
    std::thread(watch_game_log, app.shared_from_this(), std::move(stop)).detach();
  } catch (const std::exception& e) {
    fatal(std::string("failed to spawn the log watcher: ") + e.what());
  }
}
}  // namespace

void start_log_watcher(App& app) {
  app.manage(std::make_shared<LogWatcher>());
  auto watcher = app.try_state<LogWatcher>();
  std::lock_guard lock(watcher->mutex);
  spawn_log_watcher(app, watcher->stop.get_token());
}

void restart_log_watcher(App& app) {
  auto watcher = app.try_state<LogWatcher>();
  if (!watcher) return;
  std::lock_guard lock(watcher->mutex);
  watcher->stop.request_stop();
  // A stop request cannot be taken back, so the new thread needs a fresh source; the old token
  // still sees its own request.
  watcher->stop = std::stop_source();
  spawn_log_watcher(app, watcher->stop.get_token());
}

void watch_game_log(std::shared_ptr<App> app, std::stop_token stop) {
  std::weak_ptr<App> weak = app;
  const auto dir = log_setup::logs_dir_to_follow(stop, [weak] {
    auto a = weak.lock();
    return a ? log_setup::search_places(*a) : kvn_parser::search_places();
  });
  // After a stop request the folder returned is just the default one, so it must not be followed.
  if (stop.stop_requested()) return;
  LiveGameKeys keys;
  CatchUp catch_up(
      [&app, &keys](const kvn_parser::Event& event) {
        // The key is emitted before the event is handled, so listeners know the game first.
        if (auto key = keys.take_for(event)) emit_game_key(*app, *key);
        on_game_event(*app, event);
        fight_odds_on_event(*app, event);
        history_on_event(*app, event);
      },
      [&app, &keys](const kvn_parser::Event& event) {
        (void)keys.take_for(event);
        // The key is taken but not emitted, and only history sees the event: the live state and
        // fight odds stay untouched.
        history_on_event(*app, event);
      },
      // A log written only after the start is the game at hand, whole.
      kvn_parser::newest_power_log(dir).has_value());
  kvn_parser::WatchExtras extras;
  extras.on_card_names = [&app](const std::vector<kvn_parser::CardName>& names) { card_names::learn(*app, names); };
  extras.on_game_key = [&keys](const std::optional<std::string>& key) { keys.push(key); };
  // Blocks this thread until watching ends, which is why the callbacks may borrow locals by
  // reference.
  std::string error = kvn_parser::watch(
      dir, [&catch_up](const kvn_parser::Event& event) { catch_up.on_event(event); }, stop,
      [&catch_up] { catch_up.on_read_to_end(); }, extras);
  // A requested stop ends silently; any other return is reported to the interface with its text.
  if (stop.stop_requested()) return;
  (void)app->emit("kvn://watcher-error", error);
}

}  // namespace kvn
