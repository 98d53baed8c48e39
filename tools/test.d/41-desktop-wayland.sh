#!/usr/bin/env bash
# The desktop app on a Wayland session: a headless weston with XWayland,
# started and stopped by the test inside a private session bus.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
stage=41-desktop-wayland
tests=$KVN_DESKTOP_TESTS
app=$(kvn_desktop_app "$stage") || exit 1
work=$(mktemp -d /tmp/kvn-wayland-XXXXXX)
watcher=$(kvn_desktop_sni_watcher "$work") || exit 1
# No X display of our own: the app must find XWayland through the compositor.
kvn_desktop_run "$stage" "$work" weston.log app.log -- \
  timeout 240 env -u DISPLAY -u WAYLAND_DISPLAY NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 dbus-run-session -- \
  python3 "$tests/wayland_test.py" "$app" "$watcher" "$work"
