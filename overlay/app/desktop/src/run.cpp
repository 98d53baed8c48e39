/*
 * Tries the terminal commands first, then assembles the shell's configuration and handlers and
 * gives the process to the GTK main loop. history_cli and doctor_cli come before the
 * configuration, so their output needs no window. The handlers mostly forward setup, window events
 * and commands to functions of the kvn namespace. Each way out of run() ends the process, as its
 * [[noreturn]] declaration demands.
 */
#include "run.hpp"

#include <cstdio>
#include <cstdlib>

#include "doctor_cli.hpp"
#include "history_cli.hpp"
#include "kvn_overlay/app.hpp"
#include "kvn_overlay/settings.hpp"
#include "kvn_shell_gtk/gtk_app.hpp"
#include "kvn_shell_gtk/paths.hpp"

namespace kvn_desktop {
namespace {

// The overlay window as the shell creates it before setup: hidden until the
// setup step has restored its frame.
kvn_shell::WindowOptions main_window() {
  kvn_shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Korvane";
  w.inner_size = {340, 760};
  w.min_inner_size = kvn_shell::LogicalSize{240, 320};
  w.visible = false;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.accept_first_mouse = true;
  w.focus = true;
  w.resizable = true;
  return w;
}

// _Exit runs no destructors or atexit handlers and need not flush stdio, hence the explicit flush
// before it.
[[noreturn]] void config_failure(const char* what) {
  std::fprintf(stderr, "kvn-overlay: cannot materialise the shell configuration: %s\n", what);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void run(int argc, char** argv) {
  // _Exit may be used here because history_cli has already flushed both C++ streams. The doctor's
  // status goes through std::exit, which flushes stdio itself.
  if (const auto status = history_cli(argc, argv)) std::_Exit(*status);
  if (const auto status = doctor_cli(argc, argv)) std::exit(*status);
  kvn_shell_gtk::ShellConfig config;
  config.assets = embedded_document();
  if (!kvn_shell_gtk::serve_embedded(config.assets, "/index.html")) config_failure("no embedded index.html");
  // The origins the page gets are derived from the service URL in settings.json, read here before
  // the shell runs.
  const kvn::WebOrigins origins = kvn::web_origins(kvn::settings::service_url_in(
      kvn_shell_gtk::app_paths(config.identifier).config / "settings.json"));
  config.web_config = {{"serviceBase", origins.service_base},
                       {"cardImageServiceBase", origins.card_image_base},
                       {"renderCdnBase", origins.render_cdn_base},
                       // The core gives the window the chosen opacity (a page
                       // painted in software shows a new opacity only when it
                       // is resized).
                       {"windowOpacity", true}};
  config.windows.push_back(main_window());
#ifdef KVN_SOURCE_ICON_DIR
  config.fallback_icon_dir = KVN_SOURCE_ICON_DIR;
#endif

  kvn_shell_gtk::Handlers handlers;
  handlers.setup = [](kvn_shell::App& app) { return kvn::setup_app(app); };
  handlers.window_event = [](kvn_shell::App& app, kvn_shell::Window& window, const kvn_shell::WindowEvent& event) {
    kvn::handle_window_event(app, window.label(), event);
  };
  handlers.command = [](kvn_shell::App& app, kvn_shell::Invocation call) {
    // Taken out before the call is handed over, so the rejection below does not depend on what
    // handle_command does with `call`.
    auto responder = call.responder;
    if (!kvn::handle_command(app, call)) responder->reject("command not found");
  };
  int status = kvn_shell_gtk::run_gtk_app(std::move(config), std::move(handlers), argc, argv);
  // Ends the process without running static destructors or atexit handlers once the main loop has
  // returned.
  std::_Exit(status);
}

}  // namespace kvn_desktop
