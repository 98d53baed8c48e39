#!/usr/bin/env bash
# Statistics web service kvn-service: API and storage tests against SQLite and a
# throw-away PostgreSQL server, and the process-level tests (start line,
# operator commands, stop on SIGTERM).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
cd "$KVN_ROOT" || exit 1
if [ ! -f "$KVN_BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(kvn_cmake_launcher) >/dev/null || {
    kvn_record 35-service 0 1; exit 1; }
fi
cmake --build "$KVN_BUILD_DIR" --target kvn-service kvn_service_tests -j "$(nproc)" || { kvn_record 35-service 0 1; exit 1; }

passed=0; failed=0
report=$(mktemp)
"$KVN_BUILD_DIR/service/kvn_service_tests" --gtest_output="json:$report"
rc=$?
if [ -s "$report" ]; then
  read -r t f < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["tests"], r["failures"]+r.get("errors",0))' "$report")
  passed=$((passed + t - f)); failed=$((failed + f))
fi
[ "$rc" = 0 ] || [ "$failed" != 0 ] || failed=$((failed + 1))

out=$(mktemp)
KVN_CORPUS_DIR="$KVN_ROOT/../shared/corpus" KVN_SERVICE_EXE="$KVN_BUILD_DIR/service/kvn-service" python3 -W ignore::ResourceWarning -m unittest discover -s service/tests -p '*_test.py' -v 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
ok=$(grep -cE ' \.\.\. ok$' "$out"); bad=$(grep -cE ' \.\.\. (FAIL|ERROR)$' "$out")
passed=$((passed + ok)); failed=$((failed + bad))
[ "$rc" = 0 ] || [ "$bad" != 0 ] || failed=$((failed + 1))
rm -f "$report" "$out"

kvn_record 35-service "$passed" "$failed"
[ "$failed" = 0 ]
