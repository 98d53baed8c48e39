#!/usr/bin/env bash
# An install or a package of a build without the interface (no
# overlay/ui/dist) must stop with a clear message before installing anything.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
stage=15-package-guard
work=$(mktemp -d /tmp/kvn-guard-XXXXXX)
passed=0 failed=0
check() {  # NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "PASS $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
message="built without the interface"
# Nothing is built: the guard must act before any file is needed.
configure() {  # BUILD_DIR UI_DIST
  cmake -S "$KVN_ROOT" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_UI_DIST="$2" -DBUILD_TESTING=OFF \
    -DKVN_BUILD_BENCHMARKS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$1.configure.log" 2>&1
}

mkdir -p "$work/empty-dist" "$work/dist"
echo '<!doctype html><title>x</title>' >"$work/dist/index.html"

# No interface: the install and the package both refuse, naming the reason.
if configure "$work/bare" "$work/empty-dist"; then
  cmake --install "$work/bare" --prefix "$work/prefix" >"$work/install.log" 2>&1
  rc=$?
  check "install without the interface fails" test "$rc" != 0
  check "install says why" grep -q "$message" "$work/install.log"
  check "nothing was installed" test -z "$(find "$work/prefix" -type f 2>/dev/null)"
  (cd "$work/bare" && cpack -G DEB --config CPackConfig.cmake) >"$work/cpack.log" 2>&1
  rc=$?
  check "packaging without the interface fails" test "$rc" != 0
  check "packaging says why" grep -q "$message" "$work/cpack.log"
  check "no package was written" test -z "$(find "$work/bare" -maxdepth 1 -name '*.deb')"
else
  check "configure without the interface" false
  tail -20 "$work/bare.configure.log"
fi

# With the interface the guard stays out of the way (this tree is not built,
# so the install then stops at the missing executable, for another reason).
if configure "$work/with-ui" "$work/dist"; then
  cmake --install "$work/with-ui" --prefix "$work/prefix2" >"$work/install2.log" 2>&1
  check "install with the interface passes the guard" bash -c "! grep -q '$message' '$work/install2.log'"
else
  check "configure with the interface" false
  tail -20 "$work/with-ui.configure.log"
fi

echo "$passed passed, $failed failed"
kvn_record "$stage" "$passed" "$failed"
[ "$failed" = 0 ] && rm -rf "$work"
[ "$failed" = 0 ]
