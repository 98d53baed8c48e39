#!/usr/bin/env bash
# Web interface: lint, formatting, type check and the Vitest unit tests.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
cd "$KVN_ROOT/overlay/ui" || exit 1
kvn_build_ui || { kvn_record 20-ui-unit 0 1; exit 1; }

passed=0; failed=0
for check in lint typecheck; do
  if npm run --silent "$check"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done

report=$(mktemp)
npx vitest run --reporter=default --reporter=json --outputFile.json="$report" | grep -v "JSON report written"
rc=${PIPESTATUS[0]}
if [ -s "$report" ]; then
  read -r p f < <(node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites||0))' "$report")
  passed=$((passed + p)); failed=$((failed + f))
fi
[ "$rc" = 0 ] || [ "$failed" != 0 ] || failed=1
rm -f "$report"
kvn_record 20-ui-unit "$passed" "$failed"
[ "$failed" = 0 ]
