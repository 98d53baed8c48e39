/*
 * Applies the stored opacity to the main window, clamped so that 0.2 becomes 0.5; an unset or
 * non-finite value changes nothing.
 */
#include "kvn_overlay/appearance.hpp"

#include <algorithm>
#include <cmath>

#include "kvn_overlay/settings.hpp"

namespace kvn {

void apply_window_opacity(kvn_shell::App& app) {
  const auto stored = settings::get_settings(app).opacity;
  if (!stored || !std::isfinite(*stored)) return;
  if (auto main = app.get_window("main"))
    (void)main->set_opacity(std::clamp(*stored, settings::kMinOpacity, settings::kMaxOpacity));
}

}  // namespace kvn
