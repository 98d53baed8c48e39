#!/usr/bin/env bash
# The GTK shell against the X server (Xvfb, openbox, xcompmgr, private bus):
# banner geometry, held hotkey, crafted bridge messages, asset file rules.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
stage=43-desktop-shell
kvn_build_ui || exit 1
cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$KVN_BUILD_DIR" --target kvn-overlay -j "$(nproc)" >/dev/null || exit 1
app="$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay"
work=$(mktemp -d /tmp/kvn-shell-XXXXXX)
tests="$KVN_ROOT/tools/desktop-tests"
out="$work/out.txt"
# Debian's own Python: it has python3-xlib.
timeout 300 dbus-run-session -- bash "$tests/session.sh" \
  /usr/bin/python3 "$tests/shell_test.py" "$app" "$work" 2>"$work/stderr.txt" | tee "$out"
rc=${PIPESTATUS[0]}
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -1)
passed=$(cut -d' ' -f1 <<<"${line:-0 passed}")
failed=$(sed -E 's/.*passed, ([0-9]+) failed/\1/' <<<"${line:-x passed, 1 failed}")
if [ "$rc" != 0 ]; then
  grep -v -E 'dbus-daemon|SpiRegistry' "$work/stderr.txt" | tail -40
  [ -f "$work/webdriver.log" ] && tail -20 "$work/webdriver.log"
  [ "$failed" = 0 ] && failed=1
fi
kvn_record "$stage" "$passed" "$failed"
[ "$rc" = 0 ] && rm -rf "$work"
exit "$rc"
