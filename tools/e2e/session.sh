#!/usr/bin/env bash
# Runs a command on a private X display with a window manager and a compositor,
# inside its own D-Bus session, the way a player's desktop looks to the app:
#   tools/e2e/session.sh [--bare] COMMAND [ARGS...]
# --bare leaves out openbox and xcompmgr. The display is torn down afterwards.
set -uo pipefail
bare=0
[ "${1:-}" = --bare ] && { bare=1; shift; }

xvfb_pid='' wm_pid='' comp_pid=''
cleanup() {
  for p in $comp_pid $wm_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
  for p in $comp_pid $wm_pid $xvfb_pid; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT

# -displayfd lets Xvfb pick a free display number and tell us when it is ready.
# A 1440-line screen: at the largest zoom (a widened window at the largest UI
# scale) the overlay's tallest views are taller than a 1080-line screen's room.
fifo=$(mktemp -u) && mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
read -r -t 20 num <"$fifo"
rm -f "$fifo"
[ -n "${num:-}" ] || { echo "session.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$num
if [ "$bare" = 0 ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  xcompmgr >/dev/null 2>&1 &
  comp_pid=$!
fi
# Keep GTK from looking for accessibility and portal services that are not there.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- "$@"
