/*
 * Computes screen positions for the overlay's windows in physical pixels and brings the main
 * window forward. place_beside_main() picks a spot right or left of the main window, and
 * place_secondary() starts from that spot and moves on until it clears the other shown windows.
 * Sums are done in 64 bits and clamped to 32 only on the way out, so extreme coordinates cannot
 * overflow.
 */
#include "kvn_overlay/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kvn {

// Casting an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and large
// values stick at the limits before the cast.
std::int32_t round_i32(double v) {
  const double r = std::round(v);  // halves away from zero
  if (std::isnan(r)) return 0;
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Negative values and NaN become 0: -3.7 gives 0, 2.5 gives 3.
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

// `width` is in logical units and is multiplied by the main window's scale. With main at x 100,
// 400 pixels wide, scale 1.5 and `width` 300, the gap is 18, the new window is 450 wide and lands
// at 518. With main at x 1400 on a monitor 1920 wide, 1818 + 450 does not fit, so it goes left to
// 1400 - 18 - 450 = 932.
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
  // Without a known monitor there is no edge to test against, so the right side is taken as it is.
  if (!monitor.ok() || !monitor->has_value()) return kvn_shell::PhysicalPosition{right, pos->y};
  const auto& m = **monitor;
  const std::int64_t mx = m.position.x, mw = m.size.width;
  if (std::int64_t{right} + w > mx + mw) {
    // The left place stops at the monitor's left edge, even if the window then covers part of the
    // main one.
    return kvn_shell::PhysicalPosition{sat_i32(std::max<std::int64_t>(std::int64_t{pos->x} - gap - w, mx)), pos->y};
  }
  return kvn_shell::PhysicalPosition{right, pos->y};
}

namespace {

struct Rect {
  std::int64_t x, y, w, h;
  // Edges are exclusive: windows that merely touch do not overlap.
  bool overlaps(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

std::optional<Rect> frame_of(kvn_shell::App& app, std::string_view label, bool only_shown) {
  auto window = app.get_window(label);
  if (!window) return std::nullopt;
  auto visible = only_shown ? window->is_visible() : kvn_shell::Result<bool>(true);
  if (!visible.ok() || !*visible) return std::nullopt;
  auto pos = window->outer_position();
  auto size = window->outer_size();
  if (!pos.ok() || !size.ok()) return std::nullopt;
  return Rect{pos->x, pos->y, size->width, size->height};
}

}  // namespace

std::optional<kvn_shell::PhysicalPosition> place_secondary(kvn_shell::App& app, std::string_view label, double width,
                                                           double height) {
  const auto first = place_beside_main(app, width);
  if (!first) return first;
  const auto main = frame_of(app, "main", false);
  std::vector<Rect> taken;
  for (std::string_view other : {"comp", "pool", "history"})
    if (other != label)
      if (auto r = frame_of(app, other, true)) taken.push_back(*r);
  if (!main || taken.empty()) return first;
  // The main window counts as an obstacle too, which rules out a left place that was pushed back
  // over it by the monitor's edge.
  taken.push_back(*main);

  auto main_window = app.get_window("main");
  auto scale_r = main_window->scale_factor();
  const double scale = scale_r ? *scale_r : 1.0;
  const std::int64_t gap = round_i32(12 * scale), w = round_i32(width * scale), h = round_i32(height * scale);
  // With no monitor known, the limits are those of a 32-bit position.
  std::int64_t left_edge = std::numeric_limits<std::int32_t>::min(), right_edge = std::numeric_limits<std::int32_t>::max();
  if (auto m = main_window->current_monitor(); m.ok() && m->has_value()) {
    left_edge = (*m)->position.x;
    right_edge = left_edge + (*m)->size.width;
  }
  const std::int64_t y = first->y;
  auto in_the_way = [&](std::int64_t x) -> const Rect* {
    const Rect want{x, y, w, h};
    for (const auto& r : taken)
      if (r.overlaps(want)) return &r;
    return nullptr;
  };
  // Along the side place_beside_main chose, past each window in the way; then
  // along the other side.
  const bool starts_right = first->x >= main->x + main->w;
  for (bool right : {starts_right, !starts_right}) {
    std::int64_t x = right == starts_right ? first->x
                     : right                ? main->x + main->w + gap
                                            : std::max(main->x - gap - w, left_edge);
    // Each move clears one window completely and keeps its direction, so a window blocks at most
    // once per side and taken.size() + 1 tries are enough.
    for (size_t step = 0; step <= taken.size(); ++step) {
      if (right ? x + w > right_edge : x < left_edge) break;
      const Rect* r = in_the_way(x);
      if (!r) return kvn_shell::PhysicalPosition{sat_i32(x), sat_i32(y)};
      // Going right with a gap of 18, a window at 518 that is 450 wide moves the candidate to 986.
      x = right ? r->x + r->w + gap : r->x - gap - w;
    }
  }
  // No room on either side: step down and across from the first place until
  // no shown window has the same place.
  const std::int64_t step = 2 * gap;
  // Only top-left corners are compared here, so overlap is accepted. With a gap of 12 and a first
  // place of (500, 100), the first try is (524, 124).
  for (std::int64_t k = 1;; ++k) {
    const std::int64_t x = first->x + k * step, yk = y + k * step;
    bool same = false;
    for (const auto& r : taken) same = same || (r.x == x && r.y == yk);
    if (!same) return kvn_shell::PhysicalPosition{sat_i32(x), sat_i32(yk)};
  }
}

}  // namespace kvn
