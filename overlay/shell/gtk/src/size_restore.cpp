#include "kvn_shell_gtk/size_restore.hpp"

namespace kvn_shell_gtk {

void SizeRestore::start(int width, int height, std::int64_t now_us) {
  active_ = true;
  width_ = width;
  height_ = height;
  asks_left_ = kMaxAsks;
  until_us_ = now_us + kFollowUs;
}

void SizeRestore::retarget(int width, int height) {
  if (!active_) return;
  width_ = width;
  height_ = height;
}

bool SizeRestore::configure(int width, int height, std::int64_t now_us) {
  if (!active_) return false;
  // Reached, or a window manager that keeps another size: never fight it.
  if ((width == width_ && height == height_) || now_us > until_us_ || asks_left_ == 0) {
    active_ = false;
    return false;
  }
  --asks_left_;
  return true;
}

}  // namespace kvn_shell_gtk
