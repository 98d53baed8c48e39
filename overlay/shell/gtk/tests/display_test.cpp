/*
 * Compares no_display_message with exact texts for several backend and DISPLAY values: null and
 * empty must read the same, and with the wayland backend the text names GDK_BACKEND instead of
 * DISPLAY.
 */
#include "kvn_shell_gtk/display.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NoDisplayMessage, NamesWhatIsMissing) {
  struct Case {
    const char* backend;
    const char* display;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, "Korvane needs an X11 display (XWayland on Wayland desktops), and DISPLAY is not set"},
      {"", "", "Korvane needs an X11 display (XWayland on Wayland desktops), and DISPLAY is not set"},
      {nullptr, ":7", "Korvane needs an X11 display, and DISPLAY=:7 cannot be opened"},
      {"wayland", ":7", "Korvane cannot open a display with GDK_BACKEND=wayland"},
  };
  for (const auto& c : cases) {
    std::string got = kvn_shell_gtk::no_display_message("Korvane", c.backend, c.display);
    EXPECT_EQ(got, c.want);
    // Whatever the case, the message must stay on one line.
    EXPECT_EQ(got.find('\n'), std::string::npos);
  }
}

}  // namespace
