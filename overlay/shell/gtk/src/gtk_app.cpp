#include "kvn_shell_gtk/gtk_app.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// Xlib defines Status as a macro; ours is kvn_shell::Status.
#undef Status

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "kvn_shell_gtk/asset_path.hpp"
#include "kvn_shell_gtk/instance.hpp"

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

namespace {

constexpr const char* kMessageHandler = "kvn";
// Shown behind the document when no compositor can blend a transparent window.
constexpr GdkRGBA kOpaqueBackground{0.07, 0.08, 0.10, 1.0};

int round_half_away(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

class GtkWindowImpl;

class GtkApp final : public kvn_shell::App {
 public:
  GtkApp(ShellConfig config, Handlers handlers);
  ~GtkApp() override = default;

  // --- kvn_shell::App ---
  Status emit(std::string_view event, const kvn_shell::Json& payload) override;
  void exit(int code) override;
  Result<std::filesystem::path> config_dir() override { return paths_.config; }
  Result<std::filesystem::path> cache_dir() override { return paths_.cache; }
  Result<std::filesystem::path> data_dir() override { return paths_.data; }
  Status open_url(std::string_view url) override;
  std::shared_ptr<kvn_shell::Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<kvn_shell::Window>> create_window(const WindowOptions& options) override;
  void run_on_main(std::function<void()> task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Status set_accessory() override { return kvn_shell::ok_status(); }
  Status register_hotkey(std::string_view accelerator,
                         std::function<void(std::string_view, kvn_shell::KeyState)> on_key) override;
  Status create_tray(const kvn_shell::TrayIcon& icon, std::function<void(std::string_view)> on_click) override;
  void on_deep_links(std::function<void(std::string_view)> listener) override;

  int run(int argc, char** argv);
  void fire_hotkey() {
    if (hotkey_handler_) hotkey_handler_(hotkey_text_, kvn_shell::KeyState::Pressed);
  }
  void tray_clicked(const std::string& id) {
    if (tray_handler_) tray_handler_(id);
  }

  // Runs `fn` on the main thread and waits for its value.
  template <class F>
  auto on_main_sync(F fn) -> decltype(fn()) {
    if (is_main_thread()) return fn();
    std::promise<decltype(fn())> done;
    auto fut = done.get_future();
    run_on_main([&] {
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        done.set_value();
      } else {
        done.set_value(fn());
      }
    });
    return fut.get();
  }

  const ShellConfig& config() const { return config_; }
  bool composited() const;
  void window_event(GtkWindowImpl& w, WindowEventKind kind);
  void handle_message(GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply);
  WebKitWebView* new_web_view(WebKitUserContentManager* ucm);
  std::string asset_base() const { return config_.asset_scheme + "://localhost/"; }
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

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;

  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;  // main thread

  std::function<void(std::string_view, kvn_shell::KeyState)> hotkey_handler_;
  std::string hotkey_text_;
  AppIndicator* indicator_ = nullptr;
  std::function<void(std::string_view)> tray_handler_;
  std::function<void(std::string_view)> deep_link_listener_;
  std::vector<std::vector<std::string>> pending_links_;
};

// ---------------------------------------------------------------------------

class GtkWindowImpl final : public kvn_shell::Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkApp& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

  bool build(std::string* error);

  std::string label() const override { return options_.label; }
  Status show() override {
    return request([](GtkWindowImpl& w) { gtk_widget_show(w.window_); });
  }
  Status hide() override {
    return request([](GtkWindowImpl& w) { gtk_widget_hide(w.window_); });
  }
  Status set_focus() override {
    return request([](GtkWindowImpl& w) {
      guint32 t = GDK_CURRENT_TIME;
      if (GdkWindow* gw = gtk_widget_get_window(w.window_); gw && GDK_IS_X11_WINDOW(gw))
        t = gdk_x11_get_server_time(gw);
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
      gtk_window_move(GTK_WINDOW(w.window_), round_half_away(p.x), round_half_away(p.y));
    });
  }
  Status set_physical_position(PhysicalPosition p) override {
    return request([p](GtkWindowImpl& w) {
      double s = w.scale();
      gtk_window_move(GTK_WINDOW(w.window_), round_half_away(p.x / s), round_half_away(p.y / s));
    });
  }
  Status set_size(LogicalSize size) override {
    if (!(size.width > 0) || !(size.height > 0)) return kvn_shell::fail("invalid size");
    return request([size](GtkWindowImpl& w) {
      gtk_window_resize(GTK_WINDOW(w.window_), std::max(1, round_half_away(size.width)),
                        std::max(1, round_half_away(size.height)));
    });
  }
  Status float_above_fullscreen() override {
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
    gdk_device_get_position(pointer, nullptr, &x, &y);
    guint32 t = gtk_get_current_event_time();
    if (resize)
      gtk_window_begin_resize_drag(GTK_WINDOW(window_), GDK_WINDOW_EDGE_SOUTH_EAST, 1, x, y, t);
    else
      gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, t);
  }
  PhysicalSize inner_size() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    int s = scale();
    return PhysicalSize{static_cast<uint32_t>(w * s), static_cast<uint32_t>(h * s)};
  }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }
  void update_background();
  void evaluate(const std::string& js) {
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Events reach a document only once its bridge is in place; until then
  // (start-up, reload) they are held so that none of the log's events is lost.
  void deliver_event(const std::string& js) {
    if (bridge_ready_) {
      evaluate(js);
    } else if (held_events_.size() < kMaxHeldEvents) {
      held_events_.push_back(js);
    }
  }
  void bridge_ready() {
    bridge_ready_ = true;
    auto held = std::move(held_events_);
    held_events_.clear();
    for (const auto& js : held) evaluate(js);
  }
  void document_unloading() { bridge_ready_ = false; }
  WebKitWebView* view() const { return view_; }

 private:
  static constexpr size_t kMaxHeldEvents = 100000;
  bool bridge_ready_ = false;
  std::vector<std::string> held_events_;
  template <class F>
  Status request(F fn) {
    std::weak_ptr<GtkWindowImpl> weak = weak_from_this();
    if (app_.is_main_thread()) {
      fn(*this);
    } else {
      app_.run_on_main([weak, fn] {
        if (auto w = weak.lock()) fn(*w);
      });
    }
    return kvn_shell::ok_status();
  }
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

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GtkApp& app_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> panel_{false};
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
};

bool GtkWindowImpl::build(std::string* error) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) {
    *error = "cannot create a window";
    return false;
  }
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, options_.title.c_str());
  if (!app_.config().icon_name.empty()) gtk_window_set_icon_name(w, app_.config().icon_name.c_str());
  gtk_window_set_default_size(w, std::max(1, round_half_away(options_.inner_size.width)),
                              std::max(1, round_half_away(options_.inner_size.height)));
  if (options_.min_inner_size) {
    GdkGeometry g{};
    g.min_width = round_half_away(options_.min_inner_size->width);
    g.min_height = round_half_away(options_.min_inner_size->height);
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (options_.position)
    gtk_window_move(w, round_half_away(options_.position->x), round_half_away(options_.position->y));
  gtk_window_set_resizable(w, options_.resizable);
  gtk_window_set_decorated(w, options_.decorations);
  gtk_window_set_keep_above(w, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options_.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, options_.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, options_.focus);

  if (options_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = bridge_script(options_.label, app_.asset_base(), app_.config().web_config);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message), this);
  view_ = app_.new_web_view(ucm);
  g_object_unref(ucm);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  update_background();

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);

  std::string url = app_.config().app_scheme + "://localhost/";
  std::string doc = options_.url;
  while (!doc.empty() && doc.front() == '/') doc.erase(0, 1);
  webkit_web_view_load_uri(view_, (url + doc).c_str());
  if (options_.visible) gtk_widget_show(window_);
  return true;
}

void GtkWindowImpl::update_background() {
  bool clear = options_.transparent && app_.composited();
  GdkRGBA bg = clear ? GdkRGBA{0, 0, 0, 0} : kOpaqueBackground;
  GdkRGBA now;
  webkit_web_view_get_background_color(view_, &now);
  if (gdk_rgba_equal(&now, &bg)) return;
  webkit_web_view_set_background_color(view_, &bg);
  gtk_widget_queue_draw(window_);
  if (clear && gtk_widget_get_mapped(window_)) {
    // Back to transparent: the view blends new paint over its old opaque
    // backing store, and only a size change gives it a fresh one.
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    gtk_window_resize(GTK_WINDOW(window_), w, h + 1);
    struct Restore {
      std::weak_ptr<GtkWindowImpl> window;
      int w, h;
    };
    g_timeout_add_once(100, +[](gpointer data) {
      std::unique_ptr<Restore> r(static_cast<Restore*>(data));
      if (auto self = r->window.lock()) gtk_window_resize(GTK_WINDOW(self->window_), r->w, r->h);
    }, new Restore{weak_from_this(), w, h});
  }
}

gboolean GtkWindowImpl::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  bool clear = w->options_.transparent && w->app_.composited();
  if (clear)
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  else
    cairo_set_source_rgba(cr, kOpaqueBackground.red, kOpaqueBackground.green, kOpaqueBackground.blue, 1);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  return FALSE;
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  bool moved = e->x != w->last_x_ || e->y != w->last_y_;
  bool resized = e->width != w->last_w_ || e->height != w->last_h_;
  w->last_x_ = e->x;
  w->last_y_ = e->y;
  w->last_w_ = e->width;
  w->last_h_ = e->height;
  if (resized) w->app_.window_event(*w, WindowEventKind::Resized);
  if (moved) w->app_.window_event(*w, WindowEventKind::Moved);
  return FALSE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.window_event(*w, WindowEventKind::CloseRequested);
  gtk_widget_hide(widget);
  return TRUE;  // windows are hidden, never destroyed
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.window_event(*w, WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.window_event(*w, WindowEventKind::Unfocused);
  return FALSE;
}

void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.window_event(*w, WindowEventKind::ScaleFactorChanged);
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->app_.own_document(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the overlay; web links the user followed
  // go to the default browser.
  g_autofree char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  bool web = scheme && (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (web && by_user) w->app_.open_url(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkWindowImpl*>(self)->document_unloading();
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.handle_message(*w, value, reply);
  return TRUE;
}

// ---------------------------------------------------------------------------

namespace {

// One pending answer to a document's message; lives until answered.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // The last owner may be a worker thread (an answer given there, or a
    // responder dropped there): WebKit objects are released on the main loop.
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
      auto* refs = static_cast<Refs*>(data);
      webkit_script_message_reply_unref(refs->reply);
      g_object_unref(refs->context);
      delete refs;
      return G_SOURCE_REMOVE;
    }, new Refs{reply, context});
  }
  void ok(const kvn_shell::Json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* v = jsc_value_new_from_json(context, text.c_str());
    if (!v) v = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  void error(const std::string& message) { webkit_script_message_reply_return_error_message(reply, message.c_str()); }
};

}  // namespace

GtkApp::GtkApp(ShellConfig config, Handlers handlers)
    : config_(std::move(config)), handlers_(std::move(handlers)), paths_(app_paths(config_.identifier)),
      main_thread_(std::this_thread::get_id()) {}

bool GtkApp::own_document(const char* uri) const {
  if (!uri) return false;
  std::string prefix = config_.app_scheme + "://localhost/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool GtkApp::composited() const {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
}

void GtkApp::update_backgrounds() {
  for (auto& [label, w] : windows_) w->update_background();
}

void GtkApp::window_event(GtkWindowImpl& w, WindowEventKind kind) {
  if (handlers_.window_event) handlers_.window_event(*this, w, WindowEvent{kind});
}

void GtkApp::handle_message(GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Only our own embedded document may talk to the core.
  if (!own_document(webkit_web_view_get_uri(w.view()))) {
    pending->error("not allowed");
    return;
  }
  g_autofree char* text = jsc_value_to_json(value, 0);
  kvn_shell::Json msg = kvn_shell::Json::parse(text ? text : "", nullptr, false);
  if (!msg.is_object() || !msg.contains("k") || !msg["k"].is_string()) {
    pending->error("bad message");
    return;
  }
  const std::string kind = msg["k"];
  if (kind == "invoke") {
    std::string cmd = msg.value("cmd", "");
    kvn_shell::Json args = msg.contains("args") ? kvn_shell::Json(msg["args"]) : kvn_shell::Json::object();
    std::weak_ptr<kvn_shell::App> weak_app = weak_from_this();
    auto responder = std::make_shared<kvn_shell::Responder>([this, weak_app, pending](kvn_shell::Reply r) {
      auto app = weak_app.lock();
      if (!app) return;
      auto answer = [pending, r = std::move(r)] {
        if (r.ok())
          pending->ok(r.result());
        else
          pending->error(r.error());
      };
      if (is_main_thread())
        answer();
      else
        run_on_main(std::move(answer));
    });
    if (!handlers_.command) {
      responder->reject("command not found");
      return;
    }
    handlers_.command(*this, kvn_shell::Invocation{cmd, std::move(args), w.label(), responder});
    return;
  }
  if (kind == "ready") {
    w.bridge_ready();
    pending->ok(nullptr);
    return;
  }
  if (kind == "win") {
    const std::string op = msg.value("op", "");
    if (op == "scaleFactor") {
      pending->ok(w.scale());
    } else if (op == "innerSize") {
      auto s = w.inner_size();
      pending->ok({{"width", s.width}, {"height", s.height}});
    } else if (op == "setSize") {
      double width = msg.value("width", 0.0), height = msg.value("height", 0.0);
      if (auto st = w.set_size({width, height}))
        pending->error(st->message);
      else
        pending->ok(nullptr);
    } else if (op == "startDragging" || op == "startResizeDragging") {
      w.start_drag(op == "startResizeDragging");
      pending->ok(nullptr);
    } else {
      pending->error("not allowed");
    }
    return;
  }
  pending->error("bad message");
}

WebKitWebView* GtkApp::new_web_view(WebKitUserContentManager* ucm) {
  WebKitWebView* view;
  if (!first_view_) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", web_settings_,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        config_.automation, nullptr));
    first_view_ = view;
  } else {
    // Related views share the first view's web process.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_, "settings", web_settings_,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        config_.automation, nullptr));
  }
  return view;
}

Status GtkApp::emit(std::string_view event, const kvn_shell::Json& payload) {
  std::string js = "window.__KVN_EMIT__&&window.__KVN_EMIT__(" + nlohmann::json(std::string(event)).dump() + "," +
                   payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  run_on_main([this, js = std::move(js)] {
    for (auto& [label, w] : windows_) w->deliver_event(js);
  });
  return kvn_shell::ok_status();
}

void GtkApp::exit(int code) {
  run_on_main([this, code] {
    exit_code_ = code;
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
  });
}

Status GtkApp::open_url(std::string_view url) {
  std::string u(url);
  run_on_main([u] {
    g_app_info_launch_default_for_uri_async(u.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
  return kvn_shell::ok_status();
}

std::shared_ptr<kvn_shell::Window> GtkApp::get_window(std::string_view label) {
  return on_main_sync([&]() -> std::shared_ptr<kvn_shell::Window> {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  });
}

Result<std::shared_ptr<kvn_shell::Window>> GtkApp::create_window(const WindowOptions& options) {
  if (!is_main_thread()) return Error{"windows are created on the main thread"};
  if (options.label.empty()) return Error{"a window needs a label"};
  if (windows_.count(options.label)) return Error{"a window with label `" + options.label + "` already exists"};
  if (!web_context_) return Error{"the application is not running"};
  auto w = std::make_shared<GtkWindowImpl>(*this, options);
  std::string error;
  if (!w->build(&error)) return Error{error};
  windows_.emplace(options.label, w);
  return std::shared_ptr<kvn_shell::Window>(w);
}

void GtkApp::run_on_main(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  // One drain at a time keeps tasks in the order they were queued.
  if (schedule) g_main_context_invoke(nullptr, &GtkApp::drain, this);
}

gboolean GtkApp::drain(gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->tasks_mutex_);
    batch.swap(self->tasks_);
    self->drain_scheduled_ = false;
  }
  for (auto& t : batch) t();
  return G_SOURCE_REMOVE;
}

std::optional<std::string> gtk_accelerator(std::string_view text) {
  std::string out, key;
  size_t start = 0;
  std::vector<std::string> parts;
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    for (auto& c : m) c = static_cast<char>(g_ascii_tolower(c));
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
      out += "<Ctrl>";
    else if (m == "shift")
      out += "<Shift>";
    else if (m == "alt" || m == "option")
      out += "<Alt>";
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      out += "<Super>";
    else
      return std::nullopt;
  }
  key = parts.back();
  if (key.empty()) return std::nullopt;
  if (key.size() == 1) key[0] = static_cast<char>(g_ascii_toupper(key[0]));
  if (gdk_keyval_from_name(key.c_str()) == GDK_KEY_VoidSymbol) return std::nullopt;
  return out + key;
}

namespace {
void on_hotkey(const char*, void* data) {
  // keybinder reports presses only; they arrive on the main loop.
  static_cast<GtkApp*>(data)->fire_hotkey();
}
}  // namespace

Status GtkApp::register_hotkey(std::string_view accelerator,
                               std::function<void(std::string_view, kvn_shell::KeyState)> on_key) {
  auto accel = gtk_accelerator(accelerator);
  if (!accel) return kvn_shell::fail("invalid hotkey `" + std::string(accelerator) + "`");
  if (hotkey_handler_) return kvn_shell::fail("a hotkey is already registered");
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return kvn_shell::fail("global hotkeys need an X11 display");
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    // Debian's keybinder only fires Ctrl+Shift+<letter> with raw accelerators.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised = true;
  }
  hotkey_text_ = std::string(accelerator);
  hotkey_handler_ = std::move(on_key);
  if (!keybinder_bind(accel->c_str(), &on_hotkey, this)) {
    hotkey_handler_ = nullptr;
    return kvn_shell::fail("the hotkey `" + hotkey_text_ + "` is held by another application");
  }
  return kvn_shell::ok_status();
}


namespace {

struct TrayClick {
  GtkApp* app;
  std::string id;
};

void on_tray_item(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<TrayClick*>(data);
  c->app->tray_clicked(c->id);
}

void on_tray_quit(GtkMenuItem*, gpointer data) { static_cast<GtkApp*>(data)->exit(0); }

}  // namespace

Status GtkApp::create_tray(const kvn_shell::TrayIcon& icon, std::function<void(std::string_view)> on_click) {
  if (indicator_) return kvn_shell::fail("the tray icon exists already");
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return kvn_shell::fail("cannot create the tray menu");
  for (const auto& item : icon.items) {
    GtkWidget* mi = nullptr;
    switch (item.kind) {
      case kvn_shell::TrayItem::Kind::Separator:
        mi = gtk_separator_menu_item_new();
        break;
      case kvn_shell::TrayItem::Kind::Quit:
        mi = gtk_menu_item_new_with_label(item.label.empty() ? ("Quit " + config_.product_name).c_str()
                                                             : item.label.c_str());
        if (mi) g_signal_connect(mi, "activate", G_CALLBACK(on_tray_quit), this);
        break;
      case kvn_shell::TrayItem::Kind::Normal:
        mi = gtk_menu_item_new_with_label(item.label.c_str());
        if (mi)
          g_signal_connect_data(mi, "activate", G_CALLBACK(on_tray_item), new TrayClick{this, item.id},
                                [](gpointer d, GClosure*) { delete static_cast<TrayClick*>(d); }, GConnectFlags(0));
        break;
    }
    if (!mi) {
      gtk_widget_destroy(menu);
      return kvn_shell::fail("cannot create the tray menu item `" + item.label + "`");
    }
    gtk_widget_set_sensitive(mi, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  std::string id = config_.identifier + "." + icon.id;
  AppIndicator* ind =
      app_indicator_new(id.c_str(), config_.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) {
    gtk_widget_destroy(menu);
    return kvn_shell::fail("cannot create the tray icon");
  }
  app_indicator_set_title(ind, icon.tooltip.c_str());
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = ind;
  tray_handler_ = std::move(on_click);
  return kvn_shell::ok_status();
}

void GtkApp::on_deep_links(std::function<void(std::string_view)> listener) {
  deep_link_listener_ = std::move(listener);
  auto pending = std::move(pending_links_);
  pending_links_.clear();
  for (auto& batch : pending) deliver_deep_links(std::move(batch));
}

void GtkApp::deliver_deep_links(std::vector<std::string> urls) {
  if (urls.empty()) return;
  if (!deep_link_listener_) {
    // Links that started the app wait for the setup step's listener.
    pending_links_.push_back(std::move(urls));
    return;
  }
  deep_link_listener_(nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void GtkApp::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = serve_embedded(self->config_.assets, path ? path : "/");
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(resp, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = self->config_.asset_scheme + "://localhost";
  std::optional<std::filesystem::path> file;
  if (uri.compare(0, prefix.size(), prefix) == 0) {
    std::string rest = uri.substr(prefix.size());
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    file = resolve_asset_path(self->paths_.cache / "card-art", rest);
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!file || !g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(resp, content_type_for(file->string()).c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver gets the main window's view: tests inspect the real document.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* app = static_cast<GtkApp*>(d);
                     auto it = app->windows_.find("main");
                     if (it != app->windows_.end()) return it->second->view();
                     return app->first_view_;
                   }),
                   self);
}

void GtkApp::start() {
  if (started_) return;
  started_ = true;
  g_application_hold(G_APPLICATION(gtk_app_));

  std::error_code ec;
  std::filesystem::create_directories(paths_.data, ec);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (paths_.data / "webkit").c_str(), "base-cache-directory",
      (paths_.cache / "webkit").c_str(), nullptr);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, config_.app_scheme.c_str(), &GtkApp::on_app_scheme, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_, config_.asset_scheme.c_str(), &GtkApp::on_asset_scheme, this,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, config_.app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, config_.app_scheme.c_str());
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
  }
  web_settings_ = webkit_settings_new();
  // Software rendering: far less memory, and no GPU to gain from anyway.
  webkit_settings_set_hardware_acceleration_policy(web_settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(web_settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings_, FALSE);

  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_connect(screen, "composited-changed",
                     G_CALLBACK(+[](GdkScreen*, gpointer d) { static_cast<GtkApp*>(d)->update_backgrounds(); }),
                     this);

  for (const auto& options : config_.windows) {
    auto made = create_window(options);
    if (!made) {
      std::fprintf(stderr, "error while running the application: %s\n", made.error().c_str());
      std::fflush(stderr);
      ::_exit(101);
    }
  }
  if (handlers_.setup) {
    if (auto err = handlers_.setup(*this)) {
      std::fprintf(stderr, "setup failed: %s\n", err->message.c_str());
      std::fflush(stderr);
      ::_exit(101);
    }
  }
}

void GtkApp::on_startup(GApplication*, gpointer) {}

void GtkApp::on_activate(GApplication*, gpointer data) { static_cast<GtkApp*>(data)->start(); }

void GtkApp::on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  self->start();
  std::vector<std::string> urls;
  for (gint i = 0; i < n; ++i) {
    g_autofree char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
  }
  self->deliver_deep_links(std::move(urls));
}

int GtkApp::run(int argc, char** argv) {
  gtk_app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(gtk_app_, "startup", G_CALLBACK(&GtkApp::on_startup), this);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(&GtkApp::on_activate), this);
  g_signal_connect(gtk_app_, "open", G_CALLBACK(&GtkApp::on_open), this);

  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') urls.emplace_back(argv[i]);

  GError* err = nullptr;
  bool registered = g_application_register(G_APPLICATION(gtk_app_), nullptr, &err);
  if (err) g_error_free(err);
  if (!registered || !g_application_get_dbus_connection(G_APPLICATION(gtk_app_))) {
    // No session bus: GLib would make every launch primary. A lock file and a
    // socket in our runtime folder keep one instance and carry the links.
    instance_ = std::make_unique<InstanceChannel>(paths_.runtime);
    if (!instance_->primary()) {
      if (!urls.empty() && !instance_->forward(urls)) {
        std::fprintf(stderr, "%s is already running and did not take the links\n", config_.product_name.c_str());
        return 1;
      }
      return 0;
    }
    instance_->listen([this](std::vector<std::string> batch) { deliver_deep_links(std::move(batch)); });
  }

  // GApplication takes file arguments only; options stay with us.
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') args.push_back(argv[i]);
  args.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gtk_app_), static_cast<int>(args.size() - 1), args.data());
  return status != 0 ? status : exit_code_;
}

int run_gtk_app(ShellConfig config, Handlers handlers, int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) config.automation = true;
  auto app = std::make_shared<GtkApp>(std::move(config), std::move(handlers));
  int status = app->run(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads are never joined: leave without running destructors
  // under their feet.
  ::_exit(status);
}

}  // namespace kvn_shell_gtk
