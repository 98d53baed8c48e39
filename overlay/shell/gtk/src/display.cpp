/*
 * Chooses the GDK backend and opens the display, turning a failure into a message for the user.
 * The choice must come before GTK is initialised, because it limits which backends GDK tries.
 */
#include "kvn_shell_gtk/display.hpp"

#include <gtk/gtk.h>

namespace kvn_shell_gtk {

void choose_display_backend() {
  const char* chosen = g_getenv("GDK_BACKEND");
  // A backend set by the user wins; an empty variable counts as unset.
  if (!chosen || !*chosen) gdk_set_allowed_backends("x11");
}

std::string no_display_message(const std::string& product_name, const char* gdk_backend, const char* display) {
  if (gdk_backend && *gdk_backend)
    return product_name + " cannot open a display with GDK_BACKEND=" + gdk_backend;
  if (!display || !*display)
    return product_name + " needs an X11 display (XWayland on Wayland desktops), and DISPLAY is not set";
  return product_name + " needs an X11 display, and DISPLAY=" + display + " cannot be opened";
}

std::optional<std::string> open_display(const std::string& product_name) {
  if (gtk_init_check(nullptr, nullptr)) return std::nullopt;
  return no_display_message(product_name, g_getenv("GDK_BACKEND"), g_getenv("DISPLAY"));
}

}  // namespace kvn_shell_gtk
