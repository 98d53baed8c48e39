/*
 * Keeps the overlay window's frame across runs, in logical pixels, and swaps it for a banner while
 * a hero is picked. Notifications sent through FrameSaverTx reach saver_loop on its own thread,
 * which waits for a quiet period and then stores the main window's frame in SharedSettings. A
 * stored frame passes through bounded_frame before it is applied, so it fits the monitors present
 * now. begin_hero_pick_layout turns saving off through FramePersist, and end_hero_pick_layout must
 * follow to turn it on again.
 */
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/placement.hpp"
#include "kvn_overlay/settings.hpp"

namespace kvn::settings {

using kvn_shell::LogicalPosition;
using kvn_shell::LogicalSize;
using kvn_shell::Monitor;

// Shared by the senders and the saver thread, so it lives until both sides let go. The mutex
// guards the three fields after it.
struct FrameSaverTx::Channel {
  std::mutex mutex;
  std::condition_variable cv;
  // Notifications not yet taken; the saver resets it to zero, so a burst ends in one save.
  std::size_t pending = 0;
  bool closed = false;         // every sender gone
  bool receiver_gone = false;  // the saver thread ended
};

// Shared by every copy of a FrameSaverTx; closes the channel when the last goes.
struct FrameSaverTx::Sender {
  explicit Sender(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
  ~Sender() {
    {
      // Set under the lock, or the saver could miss the wake-up between testing closed and going
      // to sleep.
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
    }
    channel->cv.notify_all();
  }
  std::shared_ptr<Channel> channel;
};

// True means the notification was queued, not that a frame was saved. False means there is no
// sender or the saver has ended.
bool FrameSaverTx::send() const {
  if (!sender_) return false;
  auto& ch = *sender_->channel;
  {
    std::lock_guard lock(ch.mutex);
    if (ch.receiver_gone) return false;
    ++ch.pending;
  }
  ch.cv.notify_one();
  return true;
}

// At scale 1.5, a window 600 physical pixels wide is 400 logical ones. The scale must not be zero;
// callers check it.
Frame to_logical_frame(kvn_shell::PhysicalPosition pos, kvn_shell::PhysicalSize size, double scale) {
  return {round_i32(pos.x / scale), round_i32(pos.y / scale), round_u32(size.width / scale),
          round_u32(size.height / scale)};
}

namespace {

void save_current_frame(App& app) {
  // A notification sent just before the hero-pick layout began may settle
  // while the banner geometry is on screen: never save that one.
  if (auto persist = app.try_state<FramePersist>(); persist && !persist->value.load(std::memory_order_relaxed))
    return;
  auto main = app.get_window("main");
  if (!main) return;
  auto pos = main->outer_position();
  if (!pos) return;
  auto size = main->outer_size();
  if (!size) return;
  auto scale_r = main->scale_factor();
  const double scale = scale_r ? *scale_r : 1.0;
  if (!(std::isnormal(scale) && scale > 0)) fatal("window scale factor is not a positive normal number");
  const Frame frame = to_logical_frame(*pos, *size, scale);
  auto store = app.try_state<SharedSettings>();
  if (!store) return;
  // Held through save, so what is written matches the settings in memory.
  std::lock_guard lock(store->mutex);
  store->settings.frame = frame;
  save(app, store->settings);
}

void saver_loop(std::weak_ptr<App> weak_app, std::shared_ptr<FrameSaverTx::Channel> ch,
                std::chrono::milliseconds settle) {
  for (;;) {
    {
      std::unique_lock lock(ch->mutex);
      ch->cv.wait(lock, [&] { return ch->pending > 0 || ch->closed; });
      if (ch->pending == 0) break;  // closed and drained
      ch->pending = 0;
      // Settle: restart the quiet period after each further notification.
      for (;;) {
        // False means the period passed quietly. With settle at 500 ms, notifications at 0, 300
        // and 600 ms lead to one save at about 1100 ms. Closing the channel ends the wait early,
        // and the frame is still saved.
        const bool more = ch->cv.wait_for(lock, settle, [&] { return ch->pending > 0 || ch->closed; });
        if (!more || ch->pending == 0) break;
        ch->pending = 0;
      }
    }
    // The thread holds the app only weakly, so it does not keep it alive. The channel's lock is
    // already released, so senders need not wait for the save.
    auto app = weak_app.lock();
    if (!app) break;
    save_current_frame(*app);
  }
  std::lock_guard lock(ch->mutex);
  ch->receiver_gone = true;
}

}  // namespace

FrameSaverTx spawn_frame_saver(App& app, std::chrono::milliseconds settle) {
  auto ch = std::make_shared<FrameSaverTx::Channel>();
  try {
    std::thread(saver_loop, app.weak_from_this(), ch, settle).detach();
  } catch (const std::exception&) {
    fatal("failed to spawn thread");
  }
  return FrameSaverTx(std::make_shared<FrameSaverTx::Sender>(ch));
}

LogicalPosition clamp_onto_monitor(LogicalPosition pos, LogicalSize size, const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return pos;
  // Below any real area, so the first monitor is chosen even when the window touches none.
  double best_area = -1;
  std::size_t best = 0;
  struct Rect {
    double x, y, w, h;
  };
  std::vector<Rect> rects;
  for (const auto& m : monitors) {
    const double s = m.scale_factor;
    rects.push_back({m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s});
  }
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const auto& r = rects[i];
    const double ow = std::max(0.0, std::min(pos.x + size.width, r.x + r.w) - std::max(pos.x, r.x));
    const double oh = std::max(0.0, std::min(pos.y + size.height, r.y + r.h) - std::max(pos.y, r.y));
    if (ow * oh > best_area) {
      best_area = ow * oh;
      best = i;
    }
    // Enough of the window shows on one monitor in both directions, so its place is kept even if
    // part hangs over the edge.
    if (ow >= kVisibleThreshold && oh >= kVisibleThreshold) return pos;
  }
  const auto& r = rects[best];
  // On a monitor from 0 to 1920, a window 400 wide at x 2500 moves to 1520. The inner max keeps
  // the upper bound from falling below the lower, which std::clamp requires; a window wider than
  // the monitor lines up with its left edge.
  pos.x = std::clamp(pos.x, r.x, std::max(r.x + r.w - size.width, r.x));
  pos.y = std::clamp(pos.y, r.y, std::max(r.y + r.h - size.height, r.y));
  return pos;
}

std::pair<LogicalPosition, LogicalSize> bounded_frame(const Frame& saved, const std::vector<Monitor>& monitors) {
  LogicalSize size{static_cast<double>(std::max(saved.w, kMinWidth)),
                   static_cast<double>(std::max(saved.h, kMinHeight))};
  LogicalPosition pos{static_cast<double>(saved.x), static_cast<double>(saved.y)};
  if (monitors.empty()) return {pos, size};
  // No larger than the monitor showing most of it (the first when none does),
  // yet never under the floor.
  double best_area = -1;
  const Monitor* best = &monitors.front();
  for (const auto& m : monitors) {
    const double s = m.scale_factor;
    const double mx = m.position.x / s, my = m.position.y / s, mw = m.size.width / s, mh = m.size.height / s;
    const double ow = std::max(0.0, std::min(pos.x + size.width, mx + mw) - std::max(pos.x, mx));
    const double oh = std::max(0.0, std::min(pos.y + size.height, my + mh) - std::max(pos.y, my));
    if (ow * oh > best_area) {
      best_area = ow * oh;
      best = &m;
    }
  }
  const double s = best->scale_factor;
  // The floor is applied last, so it wins on a monitor smaller than the minimum.
  size.width = std::max<double>(kMinWidth, std::min(size.width, best->size.width / s));
  size.height = std::max<double>(kMinHeight, std::min(size.height, best->size.height / s));
  // Clamped with the reduced size, as the saved one could push the window further than needed.
  return {clamp_onto_monitor(pos, size, monitors), size};
}

void restore_frame(App& app, kvn_shell::Window& window) {
  std::optional<Frame> saved;
  {
    auto store = require_state<SharedSettings>(app, "SharedSettings");
    std::lock_guard lock(store->mutex);
    // Copied so that the lock is free before the window calls below.
    saved = store->settings.frame;
  }
  if (!saved) return;
  auto monitors = window.available_monitors();  // unknown: only the floor applies
  const auto [pos, size] = bounded_frame(*saved, monitors.ok() ? *monitors : std::vector<Monitor>{});
  (void)window.set_position(pos);
  (void)window.set_size(size);
}

void reset_frame(App& app, kvn_shell::Window& window) {
  {
    auto store = require_state<SharedSettings>(app, "SharedSettings");
    std::lock_guard lock(store->mutex);
    // With no saved frame, restore_frame leaves the window as it is.
    store->settings.frame.reset();
    save(app, store->settings);
  }
  (void)window.set_size({kDefaultWidth, kDefaultHeight});
  (void)window.set_position({kDefaultX, kDefaultY});
}

void begin_hero_pick_layout(App& app, kvn_shell::Window& window) {
  // Comes before any change to the window, so the banner is not saved as the user's frame. It
  // stays off even when the monitor is unknown and no banner is laid out.
  require_state<FramePersist>(app, "FramePersist")->value.store(false, std::memory_order_relaxed);
  auto monitor = window.current_monitor();
  if (!monitor.ok() || !monitor->has_value()) return;
  const Monitor& m = **monitor;
  const double s = m.scale_factor;
  if (!(std::isnormal(s) && s > 0)) fatal("monitor scale factor is not a positive normal number");
  // On a monitor 1920 wide, the banner is 1190.4 wide and starts 364.8 from the left edge, which
  // centres it.
  const double W = m.size.width / s, H = m.size.height / s, bw = W * 0.62;
  // The banner is lower than the overlay's own minimum height.
  (void)window.lift_min_size(true);
  (void)window.set_size({bw, 160});
  (void)window.set_position({m.position.x / s + (W - bw) * 0.5, m.position.y / s + H * 0.03});
}

LogicalSize end_hero_pick_layout(App& app, kvn_shell::Window& window) {
  LogicalSize size{kDefaultWidth, kDefaultHeight};
  {
    auto store = require_state<SharedSettings>(app, "SharedSettings");
    std::lock_guard lock(store->mutex);
    if (const auto& f = store->settings.frame) {
      auto monitors = window.available_monitors();
      const auto bounded = bounded_frame(*f, monitors.ok() ? *monitors : std::vector<Monitor>{});
      size = bounded.second;
      (void)window.set_position(bounded.first);
      (void)window.set_size(size);
    } else {
      (void)window.set_size(size);
      (void)window.set_position({kDefaultX, kDefaultY});
    }
    (void)window.lift_min_size(false);
  }
  // Saving resumes only after the window has been asked to leave the banner layout.
  require_state<FramePersist>(app, "FramePersist")->value.store(true, std::memory_order_relaxed);
  // The size requested, not one measured from the window.
  return size;
}

}  // namespace kvn::settings
