#!/usr/bin/env bash
# Desktop tests of hostile input: token out of the process list, settings kept
# aside, private runtime folder, opener failures. Xvfb, openbox and xcompmgr
# inside a private session bus.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
stage=43-desktop-harden
kvn_build_ui || exit 1
# Only what this stage runs: a failure elsewhere belongs to the C++ stage.
cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$KVN_BUILD_DIR" --target kvn-overlay -j "$(nproc)" >/dev/null || exit 1
app="$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay"
if [ ! -x "$app" ]; then
  echo "kvn-overlay was not built"
  kvn_record "$stage" 0 1
  exit 1
fi
work=$(mktemp -d /tmp/kvn-harden-XXXXXX)
tests="$KVN_ROOT/tools/desktop-tests"
cc -O1 -o "$work/fake_sni_watcher" "$tests/fake_sni_watcher.c" $(pkg-config --cflags --libs gio-2.0) || exit 1
out="$work/out.txt"
timeout 300 dbus-run-session -- bash "$tests/session.sh" \
  python3 "$tests/harden_test.py" "$app" "$work/fake_sni_watcher" "$work" 2>"$work/stderr.txt" | tee "$out"
rc=${PIPESTATUS[0]}
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -1)
passed=$(cut -d' ' -f1 <<<"${line:-0 passed}")
failed=$(sed -E 's/.*passed, ([0-9]+) failed/\1/' <<<"${line:-x passed, 1 failed}")
if [ "$rc" != 0 ]; then
  grep -v -E 'dbus-daemon|SpiRegistry' "$work/stderr.txt" | tail -40
  [ -f "$work/webdriver-harden.log" ] && tail -20 "$work/webdriver-harden.log"
  [ "$failed" = 0 ] && failed=1
fi
kvn_record "$stage" "$passed" "$failed"
[ "$rc" = 0 ] && rm -rf "$work"
exit "$rc"
