#!/usr/bin/env bash
# The desktop app on a Wayland session: a headless weston with XWayland,
# started and stopped by the test inside a private session bus.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
stage=41-desktop-wayland
kvn_build_ui || exit 1
cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$KVN_BUILD_DIR" --target kvn-overlay -j "$(nproc)" >/dev/null || exit 1
app="$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay"
work=$(mktemp -d /tmp/kvn-wayland-XXXXXX)
tests="$KVN_ROOT/tools/desktop-tests"
cc -O1 -o "$work/fake_sni_watcher" "$tests/fake_sni_watcher.c" $(pkg-config --cflags --libs gio-2.0) || exit 1
out="$work/out.txt"
# No X display of our own: the app must find XWayland through the compositor.
timeout 240 env -u DISPLAY -u WAYLAND_DISPLAY NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 dbus-run-session -- \
  python3 "$tests/wayland_test.py" "$app" "$work/fake_sni_watcher" "$work" 2>"$work/stderr.txt" | tee "$out"
rc=${PIPESTATUS[0]}
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -1)
passed=$(cut -d' ' -f1 <<<"${line:-0 passed}")
failed=$(sed -E 's/.*passed, ([0-9]+) failed/\1/' <<<"${line:-x passed, 1 failed}")
if [ "$rc" != 0 ]; then
  grep -v -E 'dbus-daemon|SpiRegistry' "$work/stderr.txt" | tail -40
  for f in weston.log app.log; do [ -f "$work/$f" ] && { echo "--- $f"; tail -30 "$work/$f"; }; done
  [ "$failed" = 0 ] && failed=1
fi
kvn_record "$stage" "$passed" "$failed"
[ "$rc" = 0 ] && rm -rf "$work"
exit "$rc"
