#!/usr/bin/env bash
# GUI tests of the desktop app: the real kvn-overlay on Xvfb with openbox and
# xcompmgr inside a private session bus, driven with xdotool, D-Bus and
# WebKitWebDriver.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
stage=40-desktop
tests=$KVN_DESKTOP_TESTS
app=$(kvn_desktop_app "$stage") || exit 1
corpus=$(kvn_corpus_dir) || exit 1
work=$(mktemp -d /tmp/kvn-desktop-XXXXXX)
watcher=$(kvn_desktop_sni_watcher "$work") || exit 1
kvn_desktop_run "$stage" "$work" webdriver.log -- \
  timeout 300 dbus-run-session -- bash "$tests/session.sh" \
  python3 "$tests/desktop_test.py" "$app" "$watcher" "$corpus/logs" "$work"
