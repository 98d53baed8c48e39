#!/usr/bin/env bash
# What the overlay draws on a composited desktop (Xvfb, openbox, xcompmgr,
# private bus): full repaints, opacity, hide and show in place, clicks through
# the empty part, secondary windows beside each other.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
stage=44-desktop-drawing
tests=$KVN_DESKTOP_TESTS
app=$(kvn_desktop_app "$stage") || exit 1
work=$(mktemp -d /tmp/kvn-drawing-XXXXXX)
# Debian's own Python: it has python3-xlib.
kvn_desktop_run "$stage" "$work" webdriver.log -- \
  timeout 300 dbus-run-session -- bash "$tests/session.sh" \
  /usr/bin/python3 "$tests/drawing_test.py" "$app" "$work"
