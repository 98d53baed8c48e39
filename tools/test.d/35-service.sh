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

# The interface's own client against kvn-service and against the stand-in.
live_client() {  # live_client NAME URL TOKEN
  local json
  json=$(mktemp)
  (cd overlay/ui && KVN_TEST_SERVICE_URL=$2 KVN_TEST_TOKEN=$3 npx vitest run src/service/client.live.test.ts \
    --reporter=default --reporter=json --outputFile.json="$json") | grep -v "JSON report written"
  if [ -s "$json" ]; then
    read -r p f s < <(node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites||0), r.numPendingTests)' "$json")
    passed=$((passed + p)); failed=$((failed + f))
    [ "$s" = 0 ] || { echo "$1: live client tests skipped" >&2; failed=$((failed + 1)); }
  else
    failed=$((failed + 1))
  fi
  rm -f "$json"
}
if (cd overlay/ui && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; }); then
  work=$(mktemp -d)
  exe="$KVN_BUILD_DIR/service/kvn-service"
  token=$("$exe" token create --db "sqlite:$work/s.sqlite3")
  "$exe" --db "sqlite:$work/s.sqlite3" --listen 127.0.0.1:0 --catalogue service/data/catalogue.json \
    --comps service/data/comps.json >"$work/service.out" &
  svc=$!
  node tools/standin-service/server.mjs --port 0 --token standin-token >"$work/standin.out" &
  standin=$!
  for _ in $(seq 1 150); do
    grep -q KVN_SERVICE_URL "$work/service.out" && grep -q STANDIN_URL "$work/standin.out" && break
    sleep 0.2
  done
  live_client kvn-service "$(sed -n 's/^KVN_SERVICE_URL=//p' "$work/service.out")" "$token"
  live_client standin "$(sed -n 's/^STANDIN_URL=//p' "$work/standin.out")" standin-token
  kill "$svc" "$standin" 2>/dev/null; wait "$svc" "$standin" 2>/dev/null
  rm -rf "$work"
else
  failed=$((failed + 1))
fi

kvn_record 35-service "$passed" "$failed"
[ "$failed" = 0 ]
