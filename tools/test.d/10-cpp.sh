#!/usr/bin/env bash
# C++ build and every CTest test.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
kvn_build_ui || exit 1
kvn_build_cpp || exit 1
out=$(mktemp)
(cd "$KVN_BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 600) 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$out" | tail -1)
total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
failedn=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
rm -f "$out"
kvn_record 10-cpp "$(( ${total:-0} - ${failedn:-0} ))" "${failedn:-0}"
exit "$rc"
