/*
 * Runs gtk_accelerator over a table of shortcut texts: good ones must give the exact GTK form,
 * while a missing key, an unknown modifier or key name, or empty text must give nullopt.
 */
#include <gtest/gtest.h>

#include "kvn_shell_gtk/gtk_app.hpp"

TEST(Accelerator, MapsTheShortcutTextOntoGtkForm) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"CmdOrCtrl+Shift+B", "<Ctrl><Shift>B"},
      {"Ctrl+Alt+F5", "<Ctrl><Alt>F5"},
      {"shift+b", "<Shift>B"},
      {"Super+space", "<Super>space"},
      {"CmdOrCtrl+Shift+", std::nullopt},
      {"Hyper+B", std::nullopt},
      {"CmdOrCtrl+Shift+NoSuchKey", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kvn_shell_gtk::gtk_accelerator(c.in), c.out) << c.in;
}
