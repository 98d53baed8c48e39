#!/usr/bin/env bash
# Desktop tests of hostile input: token out of the process list, settings kept
# aside, private runtime folder, opener failures. Xvfb, openbox and xcompmgr
# inside a private session bus.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
stage=43-desktop-harden
tests=$KVN_DESKTOP_TESTS
app=$(kvn_desktop_app "$stage") || exit 1
work=$(mktemp -d /tmp/kvn-harden-XXXXXX)
watcher=$(kvn_desktop_sni_watcher "$work") || exit 1
kvn_desktop_run "$stage" "$work" webdriver-harden.log -- \
  timeout 300 dbus-run-session -- bash "$tests/session.sh" \
  python3 "$tests/harden_test.py" "$app" "$watcher" "$work"
