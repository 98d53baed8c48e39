#!/usr/bin/env bash
# GUI test of the log setup assistant: the real kvn-overlay on Xvfb with openbox
# and xcompmgr inside a private session bus, over a made-up HOME, driven with
# WebKitWebDriver; `--doctor` runs without a display.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
stage=42-desktop-log-setup
kvn_build_ui || exit 1
cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(kvn_cmake_launcher) >/dev/null &&
  cmake --build "$KVN_BUILD_DIR" --target kvn-overlay -j "$(nproc)" >/dev/null || exit 1
app="$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay"
if [ ! -x "$app" ]; then
  echo "kvn-overlay was not built"
  kvn_record "$stage" 0 1
  exit 1
fi
work=$(mktemp -d /tmp/kvn-log-setup-XXXXXX)
tests="$KVN_ROOT/tools/desktop-tests"
out="$work/out.txt"
# The second argument (the tray's watcher) is not used here.
timeout 300 dbus-run-session -- bash "$tests/session.sh" \
  python3 "$tests/log_setup_test.py" "$app" none "$(kvn_corpus_dir)/logs" "$work" \
  2>"$work/stderr.txt" | tee "$out"
rc=${PIPESTATUS[0]}
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -1)
passed=$(cut -d' ' -f1 <<<"${line:-0 passed}")
failed=$(sed -E 's/.*passed, ([0-9]+) failed/\1/' <<<"${line:-x passed, 1 failed}")
if [ "$rc" != 0 ]; then
  grep -v -E 'dbus-daemon|SpiRegistry' "$work/stderr.txt" | tail -40
  [ -f "$work/webdriver-log-setup.log" ] && tail -20 "$work/webdriver-log-setup.log"
  [ "$failed" = 0 ] && failed=1
fi
kvn_record "$stage" "$passed" "$failed"
[ "$rc" = 0 ] && rm -rf "$work"
exit "$rc"
