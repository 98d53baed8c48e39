# Shared helpers for the set-up, start and test scripts. Source, don't run.
KVN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
KVN_BUILD_DIR=${KVN_BUILD_DIR:-$KVN_ROOT/build}
export KVN_ROOT KVN_BUILD_DIR

kvn_log() { printf '== %s\n' "$*" >&2; }

# Installs every Debian package listed in tools/deps/*.txt that is missing.
kvn_install_deps() {
  local wanted missing=() p
  wanted=$(cat "$KVN_ROOT"/tools/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sort -u)
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # npm from Debian is not needed where Node.js already ships its own npm.
  if command -v npm >/dev/null 2>&1; then
    local keep=()
    for p in "${missing[@]}"; do [[ $p == npm || $p == nodejs ]] || keep+=("$p"); done
    missing=("${keep[@]}")
  fi
  if ((${#missing[@]})); then
    kvn_log "installing: ${missing[*]}"
    local sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Builds the web document when it exists (the desktop build embeds it).
kvn_build_ui() {
  [ -f "$KVN_ROOT/overlay/ui/package.json" ] || return 0
  (cd "$KVN_ROOT/overlay/ui" && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error; } && npm run --silent build)
}

# ccache, where installed, shares compiled objects between checkouts.
kvn_cmake_launcher() {
  command -v ccache >/dev/null 2>&1 || return 0
  echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
}

kvn_build_cpp() {
  cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(kvn_cmake_launcher) "$@" >/dev/null &&
    cmake --build "$KVN_BUILD_DIR" -j "$(nproc)"
}

# Records one stage's counts for the final summary: kvn_record STAGE PASSED FAILED
kvn_record() {
  [ -n "${KVN_TEST_RESULTS:-}" ] || return 0
  printf '%s %s\n' "$2" "$3" >"$KVN_TEST_RESULTS/$1"
}

# The real game logs (a folder with logs/NAME.log and NAME.events.jsonl):
# $KVN_CORPUS_DIR, else ../shared/corpus beside the checkout, else the
# repository's own set (corpus/), unpacked into the build folder when needed.
kvn_corpus_dir() {
  if [ -n "${KVN_CORPUS_DIR:-}" ]; then
    echo "$KVN_CORPUS_DIR"
  elif [ -d "$KVN_ROOT/../shared/corpus/logs" ]; then
    (cd "$KVN_ROOT/../shared/corpus" && pwd)
  else
    kvn_unpack_corpus && echo "$KVN_BUILD_DIR/corpus"
  fi
}

# Unpacks corpus/logs/*.log.xz into $KVN_BUILD_DIR/corpus/logs (what the
# kvn_corpus build target does), goldens beside them; up-to-date files are kept.
kvn_unpack_corpus() {
  local out="$KVN_BUILD_DIR/corpus/logs" packed stem
  mkdir -p "$out" || return 1
  for packed in "$KVN_ROOT"/corpus/logs/*.log.xz; do
    stem=$(basename "$packed" .log.xz)
    if [ ! -f "$out/$stem.log" ] || [ "$packed" -nt "$out/$stem.log" ]; then
      xz -dc "$packed" >"$out/$stem.log.part" && mv "$out/$stem.log.part" "$out/$stem.log" || return 1
    fi
    cp -p "$KVN_ROOT/corpus/logs/$stem.events.jsonl" "$out/" || return 1
    if [ -f "$KVN_ROOT/corpus/logs/$stem.combats.jsonl" ]; then
      cp -p "$KVN_ROOT/corpus/logs/$stem.combats.jsonl" "$out/" || return 1
    fi
  done
}
