#include "gtk_app_impl.hpp"

namespace kvn_shell_gtk {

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
  apply_min_size(false);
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
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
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

void GtkWindowImpl::apply_min_size(bool lifted) {
  if (!options_.min_inner_size) return;
  GdkGeometry g{};
  // GTK clamps every resize to the hint, so a lifted minimum is 1 × 1.
  g.min_width = lifted ? 1 : std::max(1, round_half_away(options_.min_inner_size->width));
  g.min_height = lifted ? 1 : std::max(1, round_half_away(options_.min_inner_size->height));
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
}

// The end of a temporary layout: the size asked for with it must win over the
// layout's own configure events still on their way (see SizeRestore).
void GtkWindowImpl::set_min_lifted(bool lifted) {
  const bool ending = min_lifted_ && !lifted;
  min_lifted_ = lifted;
  apply_min_size(lifted);
  if (lifted) {
    size_restore_.stop();
  } else if (ending && asked_width_ > 0) {
    auto [w, h] = within_min_size(asked_width_, asked_height_);
    size_restore_.start(w, h, g_get_monotonic_time());
  }
}

// The size GTK gives the window for a request, with the minimum in place.
std::pair<int, int> GtkWindowImpl::within_min_size(int width, int height) const {
  if (!options_.min_inner_size || min_lifted_) return {width, height};
  return {std::max(width, std::max(1, round_half_away(options_.min_inner_size->width))),
          std::max(height, std::max(1, round_half_away(options_.min_inner_size->height)))};
}

// GTK forgets where a window was when it is unmapped and lets the window
// manager place it anew on the next map (openbox centres it). The position is
// taken before the hide and given back before the next map, as a position the
// window itself asks for, so the window comes back exactly where it was and no
// move reaches the frame saver.
void GtkWindowImpl::hide_keeping_position() {
  if (gtk_widget_get_visible(window_)) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    hidden_at_ = std::pair{x, y};
  }
  gtk_widget_hide(window_);
}

void GtkWindowImpl::return_to_hidden_position() {
  if (gtk_widget_get_visible(window_) || !hidden_at_) return;
  gtk_window_move(GTK_WINDOW(window_), hidden_at_->first, hidden_at_->second);
  hidden_at_.reset();
}

// A window kept taller than its content by its minimum size lets clicks
// through below the content: its shape is the size the content asked for. The
// window's own shape, not only its input shape: a window manager's frame
// follows the first (openbox), and would otherwise catch the clicks itself.
void GtkWindowImpl::update_input_shape() {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  if (asked_height_ > 0 && asked_height_ < h) {
    cairo_rectangle_int_t drawn{0, 0, std::max(w, asked_width_), asked_height_};
    cairo_region_t* region = cairo_region_create_rectangle(&drawn);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
    input_shaped_ = true;
  } else if (input_shaped_) {
    gtk_widget_shape_combine_region(window_, nullptr);
    input_shaped_ = false;
  }
}

// The compositor blends the whole window (_NET_WM_WINDOW_OPACITY on X11): the
// page itself stays opaque, so a change needs no repaint of the page. With no
// compositor GTK would darken the window's own drawing instead: it is drawn
// opaque until one runs.
void GtkWindowImpl::apply_opacity() {
  gtk_widget_set_opacity(window_, app_.composited() ? opacity_ : 1.0);
}

void GtkWindowImpl::update_background() {
  apply_opacity();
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
  // Runs before GTK's own handler, which would take the event's size as the
  // one to keep.
  if (w->size_restore_.configure(e->width, e->height, g_get_monotonic_time()))
    gtk_window_resize(GTK_WINDOW(w->window_), w->size_restore_.width(), w->size_restore_.height());
  bool moved = e->x != w->last_x_ || e->y != w->last_y_;
  bool resized = e->width != w->last_w_ || e->height != w->last_h_;
  w->last_x_ = e->x;
  w->last_y_ = e->y;
  w->last_w_ = e->width;
  w->last_h_ = e->height;
  if (resized) {
    w->update_input_shape();
    w->app_.window_event(*w, WindowEventKind::Resized);
  }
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

// A web process that died leaves an empty window: load the document again; it
// gets the kept events (the running game) once it reports ready.
void GtkWindowImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                              gpointer self) {
  static_cast<GtkWindowImpl*>(self)->document_unloading();
  webkit_web_view_reload(view);
}

void GtkWindowImpl::bridge_ready() {
  const bool reloaded = was_ready_;
  bridge_ready_ = true;
  was_ready_ = true;
  if (reloaded) {
    for (const auto& [name, events] : app_.kept_events())
      for (const auto& js : events) evaluate(js);
  }
  auto held = std::move(held_events_);
  held_events_.clear();
  for (const auto& js : held) evaluate(js);
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.handle_message(*w, value, reply);
  return TRUE;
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

}  // namespace kvn_shell_gtk
