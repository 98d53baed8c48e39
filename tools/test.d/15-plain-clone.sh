#!/usr/bin/env bash
# A plain clone works on its own: clones the committed repository into a
# temporary folder with nothing beside it (so no ../shared/corpus), builds the
# whole C++ tree there and runs every CTest test of it over the repository's
# own logs (the parser's golden test and the fight simulator's accuracy check
# included), then replays the demo's game into a logs folder with
# `kvn-parse --follow` as the follower; the follower must print the game's
# golden events. Needs no display.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
stage=15-plain-clone
tmp=$(mktemp -d /tmp/kvn-plain-XXXXXX)
follower=''
cleanup() {
  [ -n "$follower" ] && kill "$follower" 2>/dev/null && wait "$follower" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "plain clone: $*"
  kvn_record "$stage" "${passed:-0}" "$(( ${failed:-0} + 1 ))"
  exit 1
}

clone="$tmp/korvane"
git clone -q "$KVN_ROOT" "$clone" || fail "git clone failed"
cd "$clone" || fail "no clone"
# Nothing of this checkout may leak in: the clone finds its own build and logs.
unset KVN_BUILD_DIR KVN_CORPUS_DIR KVN_ROOT
# Compiled objects are shared with other runs whatever the temporary path.
export CCACHE_BASEDIR="$clone" CCACHE_NOHASHDIR=1
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_BUILD_BENCHMARKS=OFF \
  $(kvn_cmake_launcher) >/dev/null || fail "cmake could not configure the clone"
grep -q "^KVN_CORPUS_DIR:PATH=$clone/build/corpus\$" build/CMakeCache.txt ||
  fail "the clone's tests would read logs from outside it: $(grep ^KVN_CORPUS_DIR build/CMakeCache.txt)"
cmake --build build -j "$(nproc)" >"$tmp/build.txt" 2>&1 ||
  { tail -30 "$tmp/build.txt"; fail "the clone does not build"; }

out="$tmp/tests.txt"
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600) >"$out" 2>&1
rc=$?
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$out" | tail -1)
total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
total=${total:-0} failed=${failed:-0}
passed=$((total - failed))
[ "$rc" = 0 ] || { grep -E -A3 '\*\*\*Failed|Failed  |\*\*\*Timeout|Not Run' "$out" | tail -60; tail -5 "$out"; [ "$failed" = 0 ] && failed=1; }
[ "$total" -gt 0 ] || fail "ctest ran no test in the clone"
grep -q 'Repository/Corpus' <(build/overlay/parser/kvn_parser_tests --gtest_list_tests) ||
  fail "the golden test did not run over the repository's logs"

# The demo's game, as tools/demo.sh finds it in a plain clone.
corpus=$(bash -c 'source tools/lib/common.sh && kvn_corpus_dir') || fail "no logs for the demo"
[ "$corpus" = "$clone/build/corpus" ] || fail "the demo would read $corpus, not the clone's own logs"
game=bg-2021-12-01_37ba6378b1
golden="$corpus/logs/$game.events.jsonl"
mkdir -p "$tmp/Logs"
build/overlay/parser/kvn-parse --follow "$tmp/Logs" >"$tmp/follow.jsonl" 2>"$tmp/follow.err" &
follower=$!
tools/replay-log/replay-log "$corpus/logs/$game.log" --logs-dir "$tmp/Logs" --speed 200 --max-gap 0.2 --quiet >/dev/null ||
  fail "the replay failed"
want=$(wc -l <"$golden")
# The follower prints as it reads; wait for the whole stream (generous bound).
# The golden stream is the recognisers' events; the fights and the lobby come besides them.
recognised() { grep -v -e '^{"type":"combat"' -e '^{"type":"combat_result"' -e '^{"type":"lobby"' "$tmp/follow.jsonl"; }
for _ in $(seq 1 1200); do
  [ "$(recognised | wc -l)" -ge "$want" ] && break
  kill -0 "$follower" 2>/dev/null || break
  sleep 0.1
done
if cmp -s "$golden" <(recognised); then
  passed=$((passed + 1))
else
  echo "plain clone: kvn-parse --follow over the replayed demo game differs from its golden events:"
  diff "$golden" <(recognised) | head -20
  cat "$tmp/follow.err"
  failed=$((failed + 1))
fi

echo "plain clone: $passed passed, $failed failed"
kvn_record "$stage" "$passed" "$failed"
[ "$failed" = 0 ]
