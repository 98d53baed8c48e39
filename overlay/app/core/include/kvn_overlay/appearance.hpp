// How the appearance settings reach the overlay window.
#pragma once

#include <kvn_shell/app.hpp>

namespace kvn {

// Gives the overlay window the stored opacity, within the settings page's
// range. The window as a whole is blended by the desktop's compositor, so a
// change shows at once and evenly; the page itself stays opaque. Does nothing
// while no opacity was ever stored.
void apply_window_opacity(kvn_shell::App& app);

}  // namespace kvn
