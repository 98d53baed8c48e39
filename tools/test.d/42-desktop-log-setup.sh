#!/usr/bin/env bash
# GUI test of the log setup assistant: the real kvn-overlay on Xvfb with openbox
# and xcompmgr inside a private session bus, over a made-up HOME, driven with
# WebKitWebDriver; `--doctor` runs without a display.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
stage=42-desktop-log-setup
tests=$KVN_DESKTOP_TESTS
app=$(kvn_desktop_app "$stage") || exit 1
corpus=$(kvn_corpus_dir) || exit 1
work=$(mktemp -d /tmp/kvn-log-setup-XXXXXX)
# The second argument (the tray's watcher) is not used here.
kvn_desktop_run "$stage" "$work" webdriver-log-setup.log -- \
  timeout 600 dbus-run-session -- bash "$tests/session.sh" \
  python3 "$tests/log_setup_test.py" "$app" none "$corpus/logs" "$work"
