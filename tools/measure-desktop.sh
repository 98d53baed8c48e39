#!/usr/bin/env bash
# Measures the desktop app on a private X display with openbox and xcompmgr:
# exec -> first paint (median of RUNS launches, default 5), PSS of the app and
# its web processes with one and with three windows, and CPU over
# IDLE_SECONDS (default 60) while following an unchanging log; the same for a
# blank WebKitGTK window of ours (tools/desktop-tests/webkit_baseline.c), and
# the app's figures as ratios to it.
# Usage: tools/measure-desktop.sh   (builds first unless NO_BUILD=1)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ "${NO_BUILD:-0}" != 1 ]; then
  kvn_build_ui
  kvn_build_cpp >/dev/null
fi
app="$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay"
work=$(mktemp -d /tmp/kvn-measure-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The engine's floor, measured in the same run: the app's figures are given as ratios to it.
cc -O1 -o "$work/webkit_baseline" "$KVN_ROOT/tools/desktop-tests/webkit_baseline.c" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
# Debian's own Python: it has python3-xlib.
dbus-run-session -- bash "$KVN_ROOT/tools/desktop-tests/session.sh" \
  /usr/bin/python3 "$KVN_ROOT/tools/desktop-tests/measure_desktop.py" "$app" \
  "$(kvn_corpus_dir)/logs" "$work" "$work/webkit_baseline" 2> >(grep -v -E 'dbus-daemon|SpiRegistry|^$' >&2)
