#include "held_key.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace kvn_shell_gtk {

HeldKey::~HeldKey() {
  if (root_) gdk_window_remove_filter(root_, &HeldKey::filter, this);
}

void HeldKey::watch(GdkDisplay* display, guint keyval) {
  keycodes_.clear();
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n)) {
    for (gint i = 0; i < n; ++i) keycodes_.push_back(static_cast<int>(keys[i].keycode));
    g_free(keys);
  }
  // Repeats then come as presses alone, without a release before each.
  if (GDK_IS_X11_DISPLAY(display)) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, &supported);
  }
  if (!root_) {
    // The grab keybinder holds sends the key's events to the root window,
    // its release included.
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    gdk_window_add_filter(root_, &HeldKey::filter, this);
  }
}

GdkFilterReturn HeldKey::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<HeldKey*>(data);
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyRelease || !self->held_) return GDK_FILTER_CONTINUE;
  if (std::find(self->keycodes_.begin(), self->keycodes_.end(), static_cast<int>(e->xkey.keycode)) ==
      self->keycodes_.end())
    return GDK_FILTER_CONTINUE;
  // Without detectable auto-repeat each repeat is a release and a press with
  // the same time stamp: that release does not end the hold.
  Display* dpy = e->xkey.display;
  if (XEventsQueued(dpy, QueuedAfterReading) > 0) {
    XEvent next;
    XPeekEvent(dpy, &next);
    if (next.type == KeyPress && next.xkey.keycode == e->xkey.keycode && next.xkey.time == e->xkey.time)
      return GDK_FILTER_CONTINUE;
  }
  self->held_ = false;
  return GDK_FILTER_CONTINUE;
}

}  // namespace kvn_shell_gtk
