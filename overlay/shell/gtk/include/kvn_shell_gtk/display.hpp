// Which display the shell opens. Its windows rely on X11 facilities (keep
// above, placement, global hotkeys), so on a Wayland session it runs through
// XWayland unless the user chose a GDK backend.
#pragma once

#include <optional>
#include <string>

namespace kvn_shell_gtk {

// Restricts GDK to X11 unless GDK_BACKEND is set. Call before GTK starts.
void choose_display_backend();

// Opens the display GTK will use; the one-line reason when there is none.
std::optional<std::string> open_display(const std::string& product_name);

// The reason text for a missing display, from GDK_BACKEND and DISPLAY
// (null when unset).
std::string no_display_message(const std::string& product_name, const char* gdk_backend, const char* display);

}  // namespace kvn_shell_gtk
