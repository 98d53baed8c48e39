/*
 * Opens, reuses and closes the overlay's secondary windows. Each opener builds its options with
 * secondary() and passes them to open_secondary(), which brings back a window with the same label
 * or creates one. The comp window also carries shared state: the active comp is set before its
 * window opens and cleared when it is closed.
 */
#include "kvn_overlay/windows.hpp"

#include "kvn_overlay/game_state.hpp"
#include "kvn_overlay/placement.hpp"

namespace kvn {

using kvn_shell::Status;
using kvn_shell::WindowOptions;

// Drops characters instead of rejecting the slug: "Comp/42" becomes "omp42". The result can be
// empty, so callers must check it.
std::string clean_slug(std::string_view slug) {
  std::string out;
  for (char c : slug)
    if (c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

namespace {

WindowOptions secondary(std::string label, std::string url, std::string title, double width, double at) {
  WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.inner_size = {width, 640};
  o.min_inner_size = kvn_shell::LogicalSize{280, 320};
  o.position = kvn_shell::LogicalPosition{at, at};
  o.resizable = true;
  // Starts hidden so open_secondary can float and place the window before it is first seen.
  o.visible = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.shadow = false;
  o.accept_first_mouse = true;
  return o;
}

Status open_secondary(kvn_shell::App& app, const WindowOptions& options, double width) {
  const double height = options.inner_size.height;
  if (auto existing = app.get_window(options.label)) {
    (void)existing->show();
    (void)existing->set_focus();
    return kvn_shell::ok_status();
  }
  auto created = app.create_window(options);
  if (!created) return kvn_shell::Error{created.error()};
  auto& window = **created;
  float_above_fullscreen(window);
  // Without a computed place the window stays at the position given in its options.
  if (auto pos = place_secondary(app, options.label, width, height)) (void)window.set_physical_position(*pos);
  (void)window.show();
  return kvn_shell::ok_status();
}

}  // namespace

Status open_comp_window(kvn_shell::App& app, std::string_view raw_slug) {
  const std::string slug = clean_slug(raw_slug);
  if (slug.empty()) return kvn_shell::fail("invalid slug");
  (void)set_active_comp(app, slug);
  return open_secondary(app, secondary("comp", "index.html?comp=" + slug, "Korvane \u2014 Comp", 360, 48), 360);
}

Status open_pool_window(kvn_shell::App& app) {
  return open_secondary(app, secondary("pool", "index.html", "Korvane \u2014 Minion pool", 340, 72), 340);
}

Status open_history_window(kvn_shell::App& app) {
  return open_secondary(app, secondary("history", "index.html?history=1", "Korvane \u2014 History", 440, 96), 440);
}

void close_overlay_window(kvn_shell::App& app, std::string_view label) {
  // Runs before the window lookup, so the comp is cleared even when no window exists.
  if (label == "comp") (void)set_active_comp(app, std::nullopt);
  auto window = app.get_window(label);
  if (!window) return;
  if (window->is_panel()) {
    (void)window->order_out();
  } else {
    (void)window->hide();
  }
}

void close_comp_guide(kvn_shell::App& app) {
  bool chosen = false;
  if (auto comp = app.try_state<ActiveComp>()) {
    // The lock ends with this block, before close_overlay_window changes the same state.
    std::lock_guard lock(comp->mutex);
    chosen = comp->slug.has_value();
  }
  bool shown = false;
  if (auto window = app.get_window("comp")) {
    auto visible = window->is_visible();
    // A failed visibility query counts as not shown.
    shown = visible.ok() && *visible;
  }
  if (chosen || shown) close_overlay_window(app, "comp");
}

}  // namespace kvn
