// Tells a global hotkey's first press from the auto-repeats of the same hold:
// keybinder reports every repeated press and no release.
#pragma once

#include <gdk/gdk.h>

#include <vector>

namespace kvn_shell_gtk {

class HeldKey {
 public:
  HeldKey() = default;
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  ~HeldKey();

  // Follows the releases of the keys that produce `keyval` on the X display.
  void watch(GdkDisplay* display, guint keyval);
  // For each reported press: true for the first press of a hold.
  bool press() {
    if (held_) return false;
    held_ = true;
    return true;
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  GdkWindow* root_ = nullptr;
  std::vector<int> keycodes_;
  bool held_ = false;
};

}  // namespace kvn_shell_gtk
