// A native window hosting the web document, reached by its label.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kvn_shell/geometry.hpp"
#include "kvn_shell/result.hpp"

namespace kvn_shell {

// Options for App::create_window. Sizes and positions are logical points.
struct WindowOptions {
  std::string label;
  // Document path inside the embedded assets, with an optional query,
  // e.g. "index.html" or "index.html?comp=undead-3".
  std::string url = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;  // window and web view background
  bool decorations = true;
  bool always_on_top = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool focus = true;
};

// Events the shell reports for each window through the window-event hook.
enum class WindowEventKind {
  Moved,
  Resized,
  Focused,
  Unfocused,
  CloseRequested,  // the shell hides rather than destroys on close
  Destroyed,
  ScaleFactorChanged,
  Other,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
};

// Every method may be called from any thread. Requests (show, set_*, ...)
// called off the main thread are queued to the main loop and return without
// waiting: their Status then only reports failures detectable at once.
// Queries called off the main thread block until the main thread answers, so
// never call a query while holding a lock the main thread may wait for.
class Window {
 public:
  virtual ~Window() = default;

  // The window's label ("main", "comp", "pool").
  virtual std::string label() const = 0;

  // Makes the window visible (without giving it focus).
  virtual Status show() = 0;
  // Hides the window; it keeps existing.
  virtual Status hide() = 0;
  // Gives the window keyboard focus.
  virtual Status set_focus() = 0;
  // Whether the window is currently shown.
  virtual Result<bool> is_visible() = 0;

  // Outer frame origin in physical pixels.
  virtual Result<PhysicalPosition> outer_position() = 0;
  // Outer frame size in physical pixels.
  virtual Result<PhysicalSize> outer_size() = 0;
  // Ratio of physical pixels to logical points (positive, normal).
  virtual Result<double> scale_factor() = 0;
  // The monitor the window is mostly on; nullopt when none is known.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // Every monitor, in the platform's order; may be empty.
  virtual Result<std::vector<Monitor>> available_monitors() = 0;

  // Moves the outer frame origin, logical points.
  virtual Status set_position(LogicalPosition position) = 0;
  // Moves the outer frame origin, physical pixels.
  virtual Status set_physical_position(PhysicalPosition position) = 0;
  // Resizes the window, logical points.
  virtual Status set_size(LogicalSize size) = 0;
  // Lifts the minimum size the window was created with (true), so that a
  // temporary layout may be smaller, or puts it back (false).
  virtual Status lift_min_size(bool lifted) {
    (void)lifted;
    return ok_status();
  }
  // The opacity of the whole window, 0 to 1, as the desktop's compositor
  // blends it; with no compositor the window stays opaque.
  virtual Status set_opacity(double opacity) = 0;

  // Turns the window into a floating, non-activating panel kept above every
  // other window (full-screen ones included), on all workspaces, not hidden
  // when the app loses focus, and records it in the panel registry. Repeating
  // the call re-applies those settings.
  virtual Status float_above_fullscreen() = 0;
  // Whether float_above_fullscreen has turned this window into a panel.
  virtual bool is_panel() const = 0;
  // Removes a panel from the screen without closing or destroying it.
  virtual Status order_out() = 0;
};

}  // namespace kvn_shell
