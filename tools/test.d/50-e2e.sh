#!/usr/bin/env bash
# The whole product: the log replayer; the package (install tree, .deb, one start
# of the packaged app); the full app against a replayed real game, driven through
# its own web view, on Xvfb with openbox and xcompmgr in a D-Bus session.
# Pictures go to $KVN_TEST_OUTPUT/e2e/. Parts whose pieces are not built yet are
# skipped with a message and not counted.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
cd "$KVN_ROOT"
export KVN_TEST_OUTPUT=${KVN_TEST_OUTPUT:-$KVN_ROOT/test-output}
mkdir -p "$KVN_TEST_OUTPUT/e2e"

passed=0 failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Adds the counts of the summary line run_tests.py ends with; no line is a failure.
tally() {
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  if [ -z "$line" ]; then failed=$((failed + 1)); return; fi
  passed=$((passed + $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
}

kvn_log "e2e: log replayer"
python3 tools/e2e/run_tests.py tools/replay-log >"$log" 2>&1
cat "$log"; tally

# The package is made from the build; bring it up to date (a no-op after 10-cpp).
if kvn_build_ui && kvn_build_cpp && KVN_CORPUS_DIR=$(kvn_corpus_dir); then
  export KVN_CORPUS_DIR
  kvn_log "e2e: package and full app"
  timeout 900 tools/e2e/session.sh python3 tools/e2e/run_tests.py tools/e2e >"$log" 2>&1
  cat "$log"; tally
else
  echo "e2e: the build failed; package and full-app tests not run"
  failed=$((failed + 1))
fi

kvn_record 50-e2e "$passed" "$failed"
[ "$failed" = 0 ]
