#!/usr/bin/env bash
# Web interface in Debian's chromium (playwright-core): the built document with a
# fake shell bridge, against the stand-in web service.
# Every *.test.mjs file in overlay/ui/tests/browser/ runs here (node:test), one
# file at a time, with the stand-in service's own tests; helpers live in
# harness.mjs there. Screenshots go to
# $KVN_TEST_OUTPUT/ui/.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
export KVN_TEST_OUTPUT=${KVN_TEST_OUTPUT:-$KVN_ROOT/test-output}
cd "$KVN_ROOT/overlay/ui" || exit 1
kvn_build_ui || { kvn_record 30-ui-browser 0 1; exit 1; }
if [ ! -x "${KVN_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "chromium is missing" >&2
  kvn_record 30-ui-browser 0 1
  exit 1
fi

tap=$(mktemp)
node --test --test-concurrency=1 --test-timeout=120000 \
  --test-reporter=tap --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" \
  tests/browser/ "$KVN_ROOT/tools/standin-service/test/"
rc=$?
passed=$(sed -nE 's/^# pass ([0-9]+)$/\1/p' "$tap" | tail -1)
failed=$(sed -nE 's/^# fail ([0-9]+)$/\1/p' "$tap" | tail -1)
cancelled=$(sed -nE 's/^# cancelled ([0-9]+)$/\1/p' "$tap" | tail -1)
failed=$(( ${failed:-0} + ${cancelled:-0} ))
[ "$rc" = 0 ] || [ "$failed" != 0 ] || failed=1
rm -f "$tap"
kvn_record 30-ui-browser "${passed:-0}" "$failed"
[ "$failed" = 0 ]
