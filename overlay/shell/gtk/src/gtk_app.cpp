/*
 * Runs the application from launch to exit: it opens a display, settles whether this process is
 * the primary instance, builds the web context and the windows on first activation, and then
 * carries events and deep links to their receivers. Work for GTK goes through one locked queue
 * that is drained on the main loop, so other threads can emit events or ask for an exit. A later
 * launch hands its links to the running instance over the session bus or, without a bus, over a
 * local channel.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine_tuning.hpp"
#include "gtk_app_impl.hpp"
#include "kvn_shell_gtk/display.hpp"

namespace kvn_shell_gtk {

// Construct it on the thread that will run the GTK loop, as that thread's id is recorded here.
// paths_ reads config_, not the moved-from parameter, so config_ must be declared before it.
GtkApp::GtkApp(ShellConfig config, Handlers handlers)
    : config_(std::move(config)), handlers_(std::move(handlers)), paths_(app_paths(config_.identifier)),
      main_thread_(std::this_thread::get_id()) {}

bool GtkApp::own_document(const char* uri) const {
  if (!uri) return false;
  // The closing slash is part of the test: without it a host such as "localhost.other" would match
  // too.
  std::string prefix = config_.app_scheme + "://localhost/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool GtkApp::composited() const {
  GdkScreen* screen = gdk_screen_get_default();
  // Transparency needs both a running compositor and a visual with an alpha channel.
  return screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
}

void GtkApp::update_backgrounds() {
  for (auto& [label, w] : windows_) w->update_background();
}

void GtkApp::window_event(GtkWindowImpl& w, WindowEventKind kind) {
  if (handlers_.window_event) handlers_.window_event(*this, w, WindowEvent{kind});
}

Status GtkApp::emit(std::string_view event, const kvn_shell::Json& payload) {
  // The && guard makes this a no-op in a document that has no bridge. The event name is quoted as
  // a JSON literal, and invalid UTF-8 in the payload is replaced instead of throwing.
  std::string js = "window.__KVN_EMIT__&&window.__KVN_EMIT__(" + nlohmann::json(std::string(event)).dump() + "," +
                   payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  run_on_main([this, js = std::move(js)] {
    for (auto& [label, w] : windows_) w->deliver_event(js);
  });
  // Success means that the script was handed to the main loop, not that a page has received it.
  return kvn_shell::ok_status();
}

Status GtkApp::emit_kept(std::string_view event, const kvn_shell::Json& payload, bool restart) {
  std::string name(event);
  std::string js = "window.__KVN_EMIT__&&window.__KVN_EMIT__(" + nlohmann::json(name).dump() + "," +
                   payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  // Kept and delivered in one main-loop task, so a document that reports ready
  // in between sees each event exactly once: in the kept list or live.
  run_on_main([this, name = std::move(name), js = std::move(js), restart] {
    auto& kept = kept_[name];
    // A restart forgets the earlier events of this name, so the new event becomes the first one
    // kept.
    if (restart) kept.clear();
    // Once the list is full, the oldest events stay and newer ones are only delivered live.
    if (kept.size() < kMaxKeptEvents) kept.push_back(js);
    for (auto& [label, w] : windows_) w->deliver_event(js, true);
  });
  return kvn_shell::ok_status();
}

void GtkApp::exit(int code) {
  run_on_main([this, code] {
    // Stored before the quit, because run() reads it after the loop has ended.
    exit_code_ = code;
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
  });
}

Status GtkApp::open_url(std::string_view url) {
  // Starting the handler is quick and tells whether the system has one; the
  // browser itself is not waited for.
  std::string u(url);
  // The call waits for the result, so the lambda can capture locals by reference.
  return on_main_sync([&]() -> Status {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) return kvn_shell::ok_status();
    std::string text = err && err->message ? err->message : "cannot open " + u;
    if (err) g_error_free(err);
    return kvn_shell::Error{text};
  });
}

Status GtkApp::open_folder(const std::filesystem::path& folder) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &err);
  if (!uri) {
    std::string text = err && err->message ? err->message : "cannot open " + folder.string();
    if (err) g_error_free(err);
    return kvn_shell::Error{text};
  }
  const std::string u(uri);
  g_free(uri);
  return open_url(u);
}

std::shared_ptr<kvn_shell::Window> GtkApp::get_window(std::string_view label) {
  // The lookup runs on the main thread, where windows are also added. The shared pointer keeps the
  // window alive for the caller.
  return on_main_sync([&]() -> std::shared_ptr<kvn_shell::Window> {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  });
}

Result<std::shared_ptr<kvn_shell::Window>> GtkApp::create_window(const WindowOptions& options) {
  if (!is_main_thread()) return Error{"windows are created on the main thread"};
  if (options.label.empty()) return Error{"a window needs a label"};
  if (windows_.count(options.label)) return Error{"a window with label `" + options.label + "` already exists"};
  // start() sets the context, so no window can be made before the first activation.
  if (!web_context_) return Error{"the application is not running"};
  auto w = std::make_shared<GtkWindowImpl>(*this, options);
  std::string error;
  // A window enters the map only after it was built, so a failed one leaves its label free.
  if (!w->build(&error)) return Error{error};
  windows_.emplace(options.label, w);
  return std::shared_ptr<kvn_shell::Window>(w);
}

// May be called from any thread. If three tasks arrive before the drain runs, the first schedules
// it, the other two are only appended, and one drain runs all three. On the main thread the task
// may run before this returns.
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
    // Cleared under the same lock as the swap, so a task pushed from now on schedules a new drain.
    // If it were cleared after the batch, such a task could be left in the queue with no drain to
    // run it.
    self->drain_scheduled_ = false;
  }
  // Runs without the lock, so a task may itself call run_on_main.
  for (auto& t : batch) t();
  return G_SOURCE_REMOVE;
}

void GtkApp::on_deep_links(std::function<void(std::string_view)> listener) {
  // Set before the waiting batches are delivered; otherwise deliver_deep_links would queue them
  // again.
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
  // One call per batch: two links arrive as a single JSON array of two strings.
  deep_link_listener_(nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
                     // Without a window labelled "main" in the map, the driver gets first_view_.
                     auto it = app->windows_.find("main");
                     if (it != app->windows_.end()) return it->second->view();
                     return app->first_view_;
                   }),
                   self);
}

void GtkApp::use_fallback_icon() {
  const auto& dir = config_.fallback_icon_dir;
  if (dir.empty() || config_.icon_name.empty()) return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // An icon that the theme already has takes precedence over the fallback.
  if (!theme || gtk_icon_theme_has_icon(theme, config_.icon_name.c_str())) return;
  std::error_code ec;
  // The error code overload makes an unreadable folder count as a missing icon instead of
  // throwing.
  if (!std::filesystem::is_regular_file(dir / (config_.icon_name + ".svg"), ec)) return;
  // Icons directly in a search-path folder are found by name, themes or not.
  gtk_icon_theme_append_search_path(theme, dir.c_str());
  icon_theme_path_ = dir.string();
}

void GtkApp::start() {
  // Both activate and open lead here, and a later launch can trigger them again; only the first
  // call builds anything.
  if (started_) return;
  started_ = true;
  // Keeps the loop running even when GTK counts no open window. g_application_quit ends it
  // regardless of this hold.
  g_application_hold(G_APPLICATION(gtk_app_));
  use_fallback_icon();

  std::error_code ec;
  std::filesystem::create_directories(paths_.data, ec);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (paths_.data / "webkit").c_str(), "base-cache-directory",
      (paths_.cache / "webkit").c_str(), nullptr);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Both schemes are registered before the windows are made, so that the first page load can
  // already be answered.
  webkit_web_context_register_uri_scheme(web_context_, config_.app_scheme.c_str(), &GtkApp::on_app_scheme, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_, config_.asset_scheme.c_str(), &GtkApp::on_asset_scheme, this,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
  // The app scheme is treated as a secure origin and accepts CORS requests; the asset scheme is
  // given neither here.
  webkit_security_manager_register_uri_scheme_as_secure(sec, config_.app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, config_.app_scheme.c_str());
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
  }
  web_settings_ = webkit_settings_new();
  // Software drawing: the compositing renderer paints a transparent window
  // black where no compositor runs and not at all under a headless XWayland.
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
      // A configured window that cannot be built ends the process. _exit does not flush stdio,
      // hence the explicit flush.
      std::fprintf(stderr, "error while running the application: %s\n", made.error().c_str());
      std::fflush(stderr);
      ::_exit(101);
    }
  }
  if (handlers_.setup) {
    // Setup runs after the configured windows exist, so it can look them up. A returned value is
    // the error.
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
  // GApplication sends open instead of activate when there are files, so this can be the first
  // signal. Starting first also lets setup register its link listener before the links are
  // delivered.
  self->start();
  std::vector<std::string> urls;
  for (gint i = 0; i < n; ++i) {
    g_autofree char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
  }
  self->deliver_deep_links(std::move(urls));
}

// GApplication takes file arguments only; options stay with us.
static std::vector<char*> file_args(int argc, char** argv) {
  // The closing null is not an argument, so callers pass size() - 1 as the count. "app
  // --automation x:1" gives {app, x:1, null} and a count of 2.
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

// Returns 0 when a running instance took the links or, without a bus, when there were none to pass
// on. If this process turns out to be the primary one, nobody can take them, so it prints the
// reason and returns 1.
int GtkApp::run_without_display(const std::string& why, int argc, char** argv) {
  // GtkApplication opens the display as it becomes primary. A plain
  // GApplication can still hand the links to a running instance.
  GApplication* app = g_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  bool registered = g_application_register(app, nullptr, nullptr);
  // Without a bus connection GLib cannot tell whether another instance runs, so the channel below
  // decides.
  if (registered && g_application_get_dbus_connection(app)) {
    if (g_application_get_is_remote(app)) {
      auto args = file_args(argc, argv);
      // For a remote application this only forwards the links, or a plain activation, to the
      // primary instance and returns.
      int status = g_application_run(app, static_cast<int>(args.size() - 1), args.data());
      g_object_unref(app);
      return status;
    }
  } else {
    InstanceChannel instance(paths_.runtime);
    if (!instance.error().empty()) {
      g_object_unref(app);
      std::fprintf(stderr, "%s: %s\n", config_.product_name.c_str(), instance.error().c_str());
      return 1;
    }
    if (!instance.primary()) {
      std::vector<std::string> urls;
      for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') urls.emplace_back(argv[i]);
      g_object_unref(app);
      // Reads as (no links, or links taken) ? 0 : 1.
      return urls.empty() || instance.forward(urls) ? 0 : 1;
    }
  }
  g_object_unref(app);
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

int GtkApp::run(int argc, char** argv) {
  if (auto why = open_display(config_.product_name)) return run_without_display(*why, argc, argv);
  gtk_app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(gtk_app_, "startup", G_CALLBACK(&GtkApp::on_startup), this);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(&GtkApp::on_activate), this);
  g_signal_connect(gtk_app_, "open", G_CALLBACK(&GtkApp::on_open), this);

  // Collected for the local channel; on the bus GApplication carries the links as file arguments.
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') urls.emplace_back(argv[i]);

  GError* err = nullptr;
  // Registering before the run makes the bus connection known in time to choose between the bus
  // and the channel.
  bool registered = g_application_register(G_APPLICATION(gtk_app_), nullptr, &err);
  if (err) g_error_free(err);
  if (!registered || !g_application_get_dbus_connection(G_APPLICATION(gtk_app_))) {
    // No session bus: GLib would make every launch primary. A lock file and a
    // socket in our runtime folder keep one instance and carry the links.
    instance_ = std::make_unique<InstanceChannel>(paths_.runtime);
    if (!instance_->error().empty()) {
      std::fprintf(stderr, "%s: %s\n", config_.product_name.c_str(), instance_->error().c_str());
      return 1;
    }
    if (!instance_->primary()) {
      // A second launch without links has nothing to forward and ends with success.
      if (!urls.empty() && !instance_->forward(urls)) {
        std::fprintf(stderr, "%s is already running and did not take the links\n", config_.product_name.c_str());
        return 1;
      }
      return 0;
    }
    // Links from later launches join the same path as those from on_open and wait there if no
    // listener is set yet.
    instance_->listen([this](std::vector<std::string> batch) { deliver_deep_links(std::move(batch)); });
  }

  auto args = file_args(argc, argv);
  // Our own links go in as files and come back through on_open. On the bus, a second launch
  // forwards them here and returns.
  int status = g_application_run(G_APPLICATION(gtk_app_), static_cast<int>(args.size() - 1), args.data());
  // The code given to exit() counts only if the loop itself ended with 0.
  return status != 0 ? status : exit_code_;
}

// Does not return; the process ends here with the status of the run.
int run_gtk_app(ShellConfig config, Handlers handlers, int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) config.automation = true;
  // The backend and the environment are set before GTK is initialised and before the app can start
  // threads or web processes that depend on them.
  choose_display_backend();
  tune_engine_environment();
  // Must be owned by a shared pointer, because handle_message calls weak_from_this().
  auto app = std::make_shared<GtkApp>(std::move(config), std::move(handlers));
  int status = app->run(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads are never joined: leave without running destructors
  // under their feet.
  ::_exit(status);
}

}  // namespace kvn_shell_gtk
