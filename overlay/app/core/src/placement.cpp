#include "kvn_overlay/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvn {

std::int32_t round_i32(double v) {
  const double r = std::round(v);  // halves away from zero
  if (std::isnan(r)) return 0;
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (std::isnan(r) || r <= 0) return 0;
  if (r >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

namespace {
std::int32_t sat_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

void float_above_fullscreen(kvn_shell::Window& window) { (void)window.float_above_fullscreen(); }

void show_main_overlay(kvn_shell::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->show();
  (void)main->set_focus();
  float_above_fullscreen(*main);
}

std::optional<kvn_shell::PhysicalPosition> place_beside_main(kvn_shell::App& app, double width) {
  auto main = app.get_window("main");
  if (!main) return std::nullopt;
  auto scale_r = main->scale_factor();
  const double scale = scale_r ? *scale_r : 1.0;
  auto pos = main->outer_position();
  if (!pos) return std::nullopt;
  auto size = main->outer_size();
  if (!size) return std::nullopt;
  const std::int64_t gap = round_i32(12 * scale);
  const std::int64_t w = round_i32(width * scale);
  const std::int32_t right = sat_i32(std::int64_t{pos->x} + size->width + gap);
  auto monitor = main->current_monitor();
  if (!monitor.ok() || !monitor->has_value()) return kvn_shell::PhysicalPosition{right, pos->y};
  const auto& m = **monitor;
  const std::int64_t mx = m.position.x, mw = m.size.width;
  if (std::int64_t{right} + w > mx + mw) {
    return kvn_shell::PhysicalPosition{sat_i32(std::max<std::int64_t>(std::int64_t{pos->x} - gap - w, mx)), pos->y};
  }
  return kvn_shell::PhysicalPosition{right, pos->y};
}

}  // namespace kvn
