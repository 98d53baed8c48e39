#!/usr/bin/env bash
# Runs every test of the product: installs what is missing, builds, then runs
# each stage in tools/test.d in order and prints one summary line.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cd "$KVN_ROOT"

kvn_install_deps || { echo "could not install packages"; exit 1; }
export KVN_TEST_RESULTS
KVN_TEST_RESULTS=$(mktemp -d)
export KVN_TEST_OUTPUT=${KVN_TEST_OUTPUT:-$KVN_ROOT/test-output}
mkdir -p "$KVN_TEST_OUTPUT"

broken=()
for stage in tools/test.d/*.sh; do
  name=$(basename "$stage" .sh)
  kvn_log "stage $name"
  if ! bash "$stage"; then
    broken+=("$name")
    # A stage that failed without counting a failed test still counts as one.
    if [ ! -f "$KVN_TEST_RESULTS/$name" ] || [ "$(cut -d' ' -f2 "$KVN_TEST_RESULTS/$name")" = 0 ]; then
      passed=$(cut -d' ' -f1 "$KVN_TEST_RESULTS/$name" 2>/dev/null || echo 0)
      kvn_record "$name" "${passed:-0}" 1
    fi
  fi
done

passed=0; failed=0
for f in "$KVN_TEST_RESULTS"/*; do
  [ -f "$f" ] || continue
  read -r p fl <"$f"
  printf '   %-24s %s passed, %s failed\n' "$(basename "$f")" "$p" "$fl"
  passed=$((passed + p)); failed=$((failed + fl))
done
rm -rf "$KVN_TEST_RESULTS"
((${#broken[@]})) && echo "failing stages: ${broken[*]}"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ ${#broken[@]} = 0 ]
