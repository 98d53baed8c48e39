#!/usr/bin/env bash
# Measures the fight odds on every Battlegrounds fight of the real logs and writes the
# table, by year of the logs, into README.md's "Battle odds" section.
#   tools/sim-accuracy.sh            # the shared corpus beside the checkout, else corpus/
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

[ -f "$KVN_BUILD_DIR/CMakeCache.txt" ] ||
  cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(kvn_cmake_launcher) >/dev/null
cmake --build "$KVN_BUILD_DIR" -j2 --target kvn-sim-check >/dev/null
corpus=$(kvn_corpus_dir)
table=$("$KVN_BUILD_DIR/overlay/sim/kvn-sim-check" --markdown --runs 10000 --seed 1 "$corpus"/logs/bg-*.log)

python3 - "$KVN_ROOT/README.md" "$table" <<'PY'
import sys
path, table = sys.argv[1], sys.argv[2]
begin, end = "<!-- sim-accuracy:begin -->", "<!-- sim-accuracy:end -->"
text = open(path, encoding="utf-8").read()
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(path, "w", encoding="utf-8").write(head + begin + "\n" + table.rstrip("\n") + "\n" + end + tail)
PY
printf '%s\n' "$table"
