// Brings a window back from a temporary layout (the hero-pick banner) to the
// size asked for at its end.
//
// Configure events still in flight when the layout ends (the window manager's
// late answer to the restoring move still carries the banner's size) make GTK
// take that old size for the window's current one; fitted to the minimum size
// that returns at the same moment it differs from what GTK last asked for, so
// GTK asks for it, and the window manager grants that after the restore:
// the window keeps the banner's width at the minimum height. Asking for the
// restored size again as such an event arrives (before GTK handles it) keeps
// GTK's request on the restored size. Bounded: it stops once the window has
// the size, after a few asks, or after a few seconds.
#pragma once

#include <cstdint>

namespace kvn_shell_gtk {

class SizeRestore {
 public:
  static constexpr int kMaxAsks = 6;
  static constexpr std::int64_t kFollowUs = 5'000'000;

  // Starts following the restore to `width` x `height` at `now_us`.
  void start(int width, int height, std::int64_t now_us);
  // A newer size request while following: that one is the size to reach.
  void retarget(int width, int height);
  void stop() { active_ = false; }
  // For each configure event of the window, in order: true when the restored
  // size is to be asked for again.
  bool configure(int width, int height, std::int64_t now_us);

  bool active() const { return active_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  bool active_ = false;
  int width_ = 0, height_ = 0;
  int asks_left_ = 0;
  std::int64_t until_us_ = 0;
};

}  // namespace kvn_shell_gtk
