// The GTK application and its windows, shared by the shell's source files
// (windows, URI schemes, tray and hotkey, bridge messages, lifecycle).
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
// Xlib defines Status as a macro; ours is kvn_shell::Status.
#undef Status

#include <atomic>
#include <climits>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "held_key.hpp"
#include "kvn_shell_gtk/gtk_app.hpp"
#include "kvn_shell_gtk/instance.hpp"
#include "kvn_shell_gtk/size_restore.hpp"

namespace kvn_shell_gtk {

using kvn_shell::Error;
using kvn_shell::LogicalPosition;
using kvn_shell::LogicalSize;
using kvn_shell::Monitor;
using kvn_shell::PhysicalPosition;
using kvn_shell::PhysicalSize;
using kvn_shell::Result;
using kvn_shell::Status;
using kvn_shell::WindowEvent;
using kvn_shell::WindowEventKind;
using kvn_shell::WindowOptions;

// Runs a GTK 3 application whose windows each hold one WebKit view, and turns the portable window
// calls into GTK calls on the main thread. Setters go through request(), which does not wait for
// another thread's task, while getters go through on_main_sync(), which does. Script calls for a
// page pass through deliver_event(), which holds them until bridge_ready(). GTK signals come back
// as static callbacks that report window events to the application. Sizes and positions inside are
// GTK's logical units and are multiplied by the scale factor only where a physical value is
// returned.
inline constexpr const char* kMessageHandler = "kvn";
// Shown behind the document when no compositor can blend a transparent window.
inline constexpr GdkRGBA kOpaqueBackground{0.07, 0.08, 0.10, 1.0};

// Bound on the events kept per name for documents that reload.
inline constexpr size_t kMaxKeptEvents = 100000;

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
inline int round_half_away(double v) { return static_cast<int>(std::lround(v)); }

class GtkWindowImpl;

class GtkApp final : public kvn_shell::App {
 public:
  GtkApp(ShellConfig config, Handlers handlers);
  ~GtkApp() override = default;

  // --- kvn_shell::App ---
  Status emit(std::string_view event, const kvn_shell::Json& payload) override;
  Status emit_kept(std::string_view event, const kvn_shell::Json& payload, bool restart) override;
  void exit(int code) override;
  Result<std::filesystem::path> config_dir() override { return paths_.config; }
  Result<std::filesystem::path> cache_dir() override { return paths_.cache; }
  Result<std::filesystem::path> data_dir() override { return paths_.data; }
  Status open_url(std::string_view url) override;
  Status open_folder(const std::filesystem::path& folder) override;
  void choose_folder(std::string title, std::optional<std::string> start,
                     std::function<void(std::optional<std::string>)> done) override;
  std::shared_ptr<kvn_shell::Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<kvn_shell::Window>> create_window(const WindowOptions& options) override;
  void run_on_main(std::function<void()> task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Status register_hotkey(std::string_view accelerator,
                         std::function<void(std::string_view, kvn_shell::KeyState)> on_key) override;
  Status create_tray(const kvn_shell::TrayIcon& icon, std::function<void(std::string_view)> on_click) override;
  void on_deep_links(std::function<void(std::string_view)> listener) override;

  int run(int argc, char** argv);
  int run_without_display(const std::string& why, int argc, char** argv);
  // Reports only Pressed, with the stored hotkey text; without a handler it does nothing.
  void fire_hotkey() {
    if (hotkey_handler_) hotkey_handler_(hotkey_text_, kvn_shell::KeyState::Pressed);
  }
  HeldKey& held_key() { return held_key_; }
  void tray_clicked(const std::string& id) {
    if (tray_handler_) tray_handler_(id);
  }

  // Runs `fn` on the main thread and waits for its value.
  template <class F>
  auto on_main_sync(F fn) -> decltype(fn()) {
    // Queuing a task here and waiting for it would block the very thread that has to run it, so
    // the main thread calls fn directly.
    if (is_main_thread()) return fn();
    std::promise<decltype(fn())> done;
    auto fut = done.get_future();
    // Capturing by reference is sound because get() below keeps this stack frame alive until the
    // task has set the value.
    run_on_main([&] {
      // A promise of void takes no argument, so the call and the completion are separate steps.
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        done.set_value();
      } else {
        done.set_value(fn());
      }
    });
    return fut.get();
  }

  // Kept events by name, as script calls; main thread only.
  const std::map<std::string, std::vector<std::string>, std::less<>>& kept_events() const { return kept_; }

  const ShellConfig& config() const { return config_; }
  bool composited() const;
  void window_event(GtkWindowImpl& w, WindowEventKind kind);
  void handle_message(GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply);
  // The first view is created on the application's web context; later ones are related to it and
  // share its web process.
  WebKitWebView* new_web_view(WebKitUserContentManager* ucm);
  std::string asset_base() const { return config_.asset_scheme + "://localhost/"; }
  // Decides which navigations on_decide_policy lets a window load itself; other addresses are
  // refused there, and http or https links the user followed are opened through open_url().
  bool own_document(const char* uri) const;

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static void on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer self);
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static gboolean drain(gpointer self);

  void start();
  void deliver_deep_links(std::vector<std::string> urls);
  void update_backgrounds();

  ShellConfig config_;
  Handlers handlers_;
  AppPaths paths_;
  std::thread::id main_thread_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* web_settings_ = nullptr;
  WebKitWebView* first_view_ = nullptr;
  bool started_ = false;
  int exit_code_ = 0;
  std::unique_ptr<InstanceChannel> instance_;

  // bridge_ready() replays these to a document that replaces an earlier one in the same window.
  std::map<std::string, std::vector<std::string>, std::less<>> kept_;

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;

  // Windows must be owned by shared_ptr: request() and the delayed resize in update_background()
  // take weak references from them.
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;  // main thread

  std::function<void(std::string_view, kvn_shell::KeyState)> hotkey_handler_;
  std::string hotkey_text_;
  // press() is true once per hold; a filter on the X root window ends the hold at the key's real
  // release.
  HeldKey held_key_;
  AppIndicator* indicator_ = nullptr;
  // Where the tray looks for the icon when the theme has none (else empty).
  std::string icon_theme_path_;
  void use_fallback_icon();
  std::function<void(std::string_view)> tray_handler_;
  std::function<void(std::string_view)> deep_link_listener_;
  std::vector<std::vector<std::string>> pending_links_;
};

// ---------------------------------------------------------------------------

class GtkWindowImpl final : public kvn_shell::Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  // Only stores the options. The window and view pointers stay null until build() succeeds, so
  // build() has to come before the other window operations.
  GtkWindowImpl(GtkApp& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

  // Fills error and returns false if GTK gives no window. The signal handlers receive a raw this,
  // so the object has to outlive its widgets. Loading starts before the window is shown.
  bool build(std::string* error);

  std::string label() const override { return options_.label; }
  Status show() override {
    return request([](GtkWindowImpl& w) {
      // Has to precede the show, since the window manager picks a place when the window maps.
      w.return_to_hidden_position();
      gtk_widget_show(w.window_);
    });
  }
  Status hide() override {
    return request([](GtkWindowImpl& w) { w.hide_keeping_position(); });
  }
  Status set_focus() override {
    return request([](GtkWindowImpl& w) {
      // A focus call may come outside any input event. Window managers compare time stamps to
      // refuse stale focus requests, so a realized X11 window asks the server for the current
      // time.
      guint32 t = GDK_CURRENT_TIME;
      if (GdkWindow* gw = gtk_widget_get_window(w.window_); gw && GDK_IS_X11_WINDOW(gw))
        t = gdk_x11_get_server_time(gw);
      // Presenting maps a hidden window, so its old position must be asked for first.
      w.return_to_hidden_position();
      gtk_window_present_with_time(GTK_WINDOW(w.window_), t);
      gtk_widget_grab_focus(GTK_WIDGET(w.view_));
    });
  }
  Result<bool> is_visible() override {
    return app_.on_main_sync([this] { return Result<bool>(bool(gtk_widget_get_visible(window_))); });
  }
  Result<PhysicalPosition> outer_position() override {
    return app_.on_main_sync([this]() -> Result<PhysicalPosition> {
      GdkRectangle r = frame();
      int s = scale();
      return PhysicalPosition{r.x * s, r.y * s};
    });
  }
  Result<PhysicalSize> outer_size() override {
    return app_.on_main_sync([this]() -> Result<PhysicalSize> {
      GdkRectangle r = frame();
      int s = scale();
      return PhysicalSize{static_cast<uint32_t>(r.width * s), static_cast<uint32_t>(r.height * s)};
    });
  }
  Result<double> scale_factor() override {
    return app_.on_main_sync([this] { return Result<double>(double(scale())); });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return app_.on_main_sync([this]() -> Result<std::optional<Monitor>> {
      GdkDisplay* d = gtk_widget_get_display(window_);
      GdkMonitor* m = nullptr;
      if (GdkWindow* gw = gtk_widget_get_window(window_); gw && gtk_widget_get_mapped(window_))
        m = gdk_display_get_monitor_at_window(d, gw);
      if (!m) {
        GdkRectangle r = frame();
        // An unmapped window is placed by the centre of its frame: x 100 and width 400 look up x
        // 300.
        m = gdk_display_get_monitor_at_point(d, r.x + r.width / 2, r.y + r.height / 2);
      }
      if (!m) return std::optional<Monitor>{};
      return std::optional<Monitor>{to_monitor(m)};
    });
  }
  Result<std::vector<Monitor>> available_monitors() override {
    return app_.on_main_sync([this]() -> Result<std::vector<Monitor>> {
      std::vector<Monitor> out;
      GdkDisplay* d = gtk_widget_get_display(window_);
      for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(to_monitor(m));
      return out;
    });
  }
  Status set_position(LogicalPosition p) override {
    return request([p](GtkWindowImpl& w) {
      // An explicit position replaces the remembered one; otherwise the next show would move the
      // window back to where it was hidden.
      w.hidden_at_.reset();
      gtk_window_move(GTK_WINDOW(w.window_), round_half_away(p.x), round_half_away(p.y));
    });
  }
  Status set_physical_position(PhysicalPosition p) override {
    return request([p](GtkWindowImpl& w) {
      // Held as a double so that the division keeps its fraction: physical 301 at scale 2 is 150.5
      // and rounds to 151.
      double s = w.scale();
      w.hidden_at_.reset();
      gtk_window_move(GTK_WINDOW(w.window_), round_half_away(p.x / s), round_half_away(p.y / s));
    });
  }
  Status set_size(LogicalSize size) override {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(size.width > 0) || !(size.height > 0)) return kvn_shell::fail("invalid size");
    return request([size](GtkWindowImpl& w) {
      // A size such as 0.3 rounds to 0, which GTK does not accept, so 1 is the floor.
      w.asked_width_ = std::max(1, round_half_away(size.width));
      w.asked_height_ = std::max(1, round_half_away(size.height));
      // The restore must aim for the size the window can really get. With a minimum height of 400,
      // asking for 300 retargets it to 400, while asked_height_ stays 300 for the window shape.
      auto [fw, fh] = w.within_min_size(w.asked_width_, w.asked_height_);
      w.size_restore_.retarget(fw, fh);
      gtk_window_resize(GTK_WINDOW(w.window_), w.asked_width_, w.asked_height_);
      // Needed here as well as in on_configure: going from 300 to 200 under a minimum of 400
      // leaves the window size unchanged, so no resize would update the shape.
      w.update_input_shape();
    });
  }
  Status set_opacity(double opacity) override {
    // The negated range test also refuses NaN.
    if (!(opacity >= 0 && opacity <= 1)) return kvn_shell::fail("invalid opacity");
    return request([opacity](GtkWindowImpl& w) {
      w.opacity_ = opacity;
      w.apply_opacity();
    });
  }
  Status lift_min_size(bool lifted) override {
    return request([lifted](GtkWindowImpl& w) { w.set_min_lifted(lifted); });
  }
  Status float_above_fullscreen() override {
    // Set before the request is queued, so is_panel() is true at once even when the call comes
    // from another thread.
    panel_ = true;
    return request([](GtkWindowImpl& w) { w.apply_panel(); });
  }
  bool is_panel() const override { return panel_; }
  Status order_out() override { return hide(); }

  // Bridge window operations.
  void start_drag(bool resize) {
    GdkDisplay* d = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    // Root coordinates, as the window manager expects for a drag; the 1 passed below is the
    // primary mouse button.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    guint32 t = gtk_get_current_event_time();
    if (resize)
      gtk_window_begin_resize_drag(GTK_WINDOW(window_), GDK_WINDOW_EDGE_SOUTH_EAST, 1, x, y, t);
    else
      gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, t);
  }
  // Size without the window manager's frame, in physical pixels; outer_size() includes the frame
  // while the window is mapped.
  PhysicalSize inner_size() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    int s = scale();
    return PhysicalSize{static_cast<uint32_t>(w * s), static_cast<uint32_t>(h * s)};
  }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }
  void update_background();
  void apply_opacity();
  void evaluate(const std::string& js) {
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Events reach a document only once its bridge is in place; until then
  // (start-up, reload) they are held so that none of the log's events is lost.
  // A reloading document is not held the kept events: it gets them all again.
  void deliver_event(const std::string& js, bool kept = false) {
    if (bridge_ready_) {
      evaluate(js);
    } else if (kept && was_ready_) {
      // bridge_ready() will replay the kept events to this document, so holding this one too would
      // deliver it twice.
      return;
    } else if (held_events_.size() < kMaxHeldEvents) {
      // Once the limit is reached, newer events are dropped and those already held stay in order.
      held_events_.push_back(js);
    }
  }
  // Replays the kept events first, but only if an earlier document had been ready; a first
  // document finds them among the held events. The held events follow in arrival order.
  void bridge_ready();
  void document_unloading() { bridge_ready_ = false; }
  WebKitWebView* view() const { return view_; }

 private:
  static constexpr size_t kMaxHeldEvents = 100000;
  bool bridge_ready_ = false;
  double opacity_ = 1;  // as asked; shown only where a compositor runs
  bool was_ready_ = false;  // a document of this window has reported ready before
  std::vector<std::string> held_events_;
  // Runs fn at once on the main thread and queues it from any other. The ok status therefore means
  // accepted, not done, and a failure inside fn is not reported.
  template <class F>
  Status request(F fn) {
    std::weak_ptr<GtkWindowImpl> weak = weak_from_this();
    if (app_.is_main_thread()) {
      fn(*this);
    } else {
      app_.run_on_main([weak, fn] {
        // A window that is gone by the time the task runs is skipped.
        if (auto w = weak.lock()) fn(*w);
      });
    }
    return kvn_shell::ok_status();
  }
  // Logical units. A mapped window gives its extents with the window manager's frame; otherwise
  // GTK's own position and size are used, without a frame.
  GdkRectangle frame() const {
    GdkRectangle r{0, 0, 0, 0};
    if (GdkWindow* gw = gtk_widget_get_window(window_); gw && gtk_widget_get_mapped(window_)) {
      gdk_window_get_frame_extents(gw, &r);
    } else {
      gtk_window_get_position(GTK_WINDOW(window_), &r.x, &r.y);
      gtk_window_get_size(GTK_WINDOW(window_), &r.width, &r.height);
    }
    return r;
  }
  // GDK geometry is logical: a width of 1920 at scale 2 becomes 3840. The name is left unset when
  // GDK knows no model.
  static Monitor to_monitor(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    Monitor out;
    if (const char* model = gdk_monitor_get_model(m)) out.name = model;
    out.position = {g.x * s, g.y * s};
    out.size = {static_cast<uint32_t>(g.width * s), static_cast<uint32_t>(g.height * s)};
    out.scale_factor = s;
    return out;
  }
  void apply_min_size(bool lifted);
  // Only a change from lifted to not lifted starts the restore, and only if a size was ever asked
  // for; repeating false does not start it again.
  void set_min_lifted(bool lifted);
  // Hiding a window that is already hidden keeps the position remembered earlier.
  void hide_keeping_position();
  // Works once per hide: the position is dropped after use, and nothing happens while the window
  // is visible.
  void return_to_hidden_position();
  // With 300 asked for and a window 400 high, the shape covers the top 300. Once the window is no
  // longer taller than asked, the shape is removed.
  void update_input_shape();
  std::pair<int, int> within_min_size(int width, int height) const;
  void apply_panel() {
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_focus_on_map(w, FALSE);
    // The window type is read by the window manager when the window maps.
    if (!gtk_widget_get_mapped(window_)) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  }

  // Reports a move or resize only when the values differ from the last event, and returns FALSE so
  // that GTK's own handler still runs.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  // Reports the close request, then hides the window; returning TRUE stops GTK from destroying it.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  // Paints with the SOURCE operator, which replaces pixels instead of blending, so a transparent
  // colour really clears them. FALSE lets the web view draw on top.
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  GtkApp& app_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> panel_{false};
  // Starting values no real event carries, so the first configure event counts as both a move and
  // a resize.
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
  // Main thread only: the last size asked for, and the restore after a
  // lifted minimum size.
  int asked_width_ = 0, asked_height_ = 0;
  bool min_lifted_ = false;
  SizeRestore size_restore_;
  // Main thread only: where a hidden window was, to be shown there again.
  std::optional<std::pair<int, int>> hidden_at_;
  // Tells whether a shape is set, so that it is removed only when there is one.
  bool input_shaped_ = false;
};

}  // namespace kvn_shell_gtk
