#!/usr/bin/env bash
# Runs a command on a private X display with a window manager and a
# compositor. Meant to run inside dbus-run-session.
# Usage: session.sh COMMAND [ARGS...]
set -uo pipefail
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
unset WAYLAND_DISPLAY
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; fi
export DISPLAY=":$(head -1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# Tests that hold the window manager's answers back stop and resume this one.
export KVN_TEST_WM_PID=$wm
xcompmgr >"$work/xcompmgr.log" 2>&1 &
comp=$!
# Tests that switch compositing off and on again need to know this one.
export KVN_TEST_COMPOSITOR_PID=$comp
sleep 0.5
"$@"
rc=$?
kill "$comp" "$wm" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait "$comp" "$wm" "$xvfb" 2>/dev/null
rm -rf "$work"
exit "$rc"
