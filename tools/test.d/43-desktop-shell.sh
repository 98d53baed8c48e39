#!/usr/bin/env bash
# The GTK shell against the X server (Xvfb, openbox, xcompmgr, private bus):
# banner geometry, held hotkey, crafted bridge messages, asset file rules.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
stage=43-desktop-shell
tests=$KVN_DESKTOP_TESTS
app=$(kvn_desktop_app "$stage") || exit 1
work=$(mktemp -d /tmp/kvn-shell-XXXXXX)
# Debian's own Python: it has python3-xlib.
kvn_desktop_run "$stage" "$work" webdriver.log -- \
  timeout 300 dbus-run-session -- bash "$tests/session.sh" \
  /usr/bin/python3 "$tests/shell_test.py" "$app" "$work"
