#!/usr/bin/env bash
# A plain clone works on its own: clones the committed repository into a
# temporary folder with nothing beside it (so no ../shared/corpus), builds the
# parser there, runs its tests over the repository's own logs, and replays the
# demo's game into a logs folder with `kvn-parse --follow` as the follower; the
# follower must print the game's golden events; runs the fight simulator's tests
# there too. Needs no display.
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
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_BUILD_DESKTOP=OFF -DKVN_BUILD_BENCHMARKS=OFF \
  $(kvn_cmake_launcher) >/dev/null || fail "cmake could not configure the clone"
cmake --build build --target kvn_parser_tests kvn-parse -j "$(nproc)" >"$tmp/build.txt" 2>&1 ||
  { tail -30 "$tmp/build.txt"; fail "the parser does not build"; }

out="$tmp/tests.txt"
build/overlay/parser/kvn_parser_tests --gtest_brief=1 >"$out" 2>&1
rc=$?
passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' "$out" | tail -1)
failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:$/\1/p' "$out" | tail -1)
passed=${passed:-0} failed=${failed:-0}
[ "$rc" = 0 ] || { tail -40 "$out"; [ "$failed" = 0 ] && failed=1; }
grep -q 'Repository/Corpus' <(build/overlay/parser/kvn_parser_tests --gtest_list_tests) ||
  fail "the golden test did not run over the repository's logs"

# The fight simulator's tests, its accuracy check over the repository's own logs included.
cmake --build build --target kvn_sim_tests -j "$(nproc)" >"$tmp/build-sim.txt" 2>&1 ||
  { tail -30 "$tmp/build-sim.txt"; fail "the fight simulator does not build"; }
build/overlay/sim/kvn_sim_tests --gtest_brief=1 >"$tmp/sim-tests.txt" 2>&1 ||
  { tail -40 "$tmp/sim-tests.txt"; failed=$((failed + 1)); }
passed=$((passed + $(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' "$tmp/sim-tests.txt" | tail -1 | grep . || echo 0)))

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
for _ in $(seq 1 1200); do
  [ "$(wc -l <"$tmp/follow.jsonl")" -ge "$want" ] && break
  kill -0 "$follower" 2>/dev/null || break
  sleep 0.1
done
if cmp -s "$golden" "$tmp/follow.jsonl"; then
  passed=$((passed + 1))
else
  echo "plain clone: kvn-parse --follow over the replayed demo game differs from its golden events:"
  diff "$golden" "$tmp/follow.jsonl" | head -20
  cat "$tmp/follow.err"
  failed=$((failed + 1))
fi

echo "plain clone: $passed passed, $failed failed"
kvn_record "$stage" "$passed" "$failed"
[ "$failed" = 0 ]
