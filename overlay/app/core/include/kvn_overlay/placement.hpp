// Floating panels and where secondary windows open.
#pragma once

#include <optional>
#include <string_view>

#include <kvn_shell/app.hpp>

namespace kvn {

void float_above_fullscreen(kvn_shell::Window& window);
// Show, focus and float "main" again.
void show_main_overlay(kvn_shell::App& app);
// Physical position beside "main" for a window `width` logical points wide.
std::optional<kvn_shell::PhysicalPosition> place_beside_main(kvn_shell::App& app, double width);
// Where the secondary window `label` opens: beside "main" as place_beside_main
// says, moved on past the other secondary windows already shown there, so that
// no window opens over another; `height` is its height in logical points.
std::optional<kvn_shell::PhysicalPosition> place_secondary(kvn_shell::App& app, std::string_view label, double width,
                                                           double height);

// Rounds half away from zero and saturates (NaN to 0).
std::int32_t round_i32(double v);
std::uint32_t round_u32(double v);

}  // namespace kvn
