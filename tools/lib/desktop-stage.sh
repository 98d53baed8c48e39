# Steps shared by the desktop test stages (tools/test.d/4*-desktop*.sh): build
# the app, run one test program in a private session, record its counts.
# Source, don't run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

KVN_DESKTOP_TESTS="$KVN_ROOT/tools/desktop-tests"

# Builds the web document and kvn-overlay, then prints the binary's path.
# Only what the desktop stages run: a failure elsewhere belongs to the C++
# stage. A build without the binary counts as one failed test of STAGE.
# Build output goes to stderr, so that the caller can take the path.
kvn_desktop_app() {
  local stage=$1 app="$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay"
  kvn_build_ui >&2 || return 1
  cmake -S "$KVN_ROOT" -B "$KVN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(kvn_cmake_launcher) >/dev/null &&
    cmake --build "$KVN_BUILD_DIR" --target kvn-overlay -j "$(nproc)" >/dev/null || return 1
  if [ ! -x "$app" ]; then
    echo "kvn-overlay was not built" >&2
    kvn_record "$stage" 0 1
    return 1
  fi
  echo "$app"
}

# Builds the stand-in StatusNotifierWatcher (the tray's host) into DIR and
# prints its path.
kvn_desktop_sni_watcher() {
  cc -O1 -o "$1/fake_sni_watcher" "$KVN_DESKTOP_TESTS/fake_sni_watcher.c" \
    $(pkg-config --cflags --libs gio-2.0) >&2 || return 1
  echo "$1/fake_sni_watcher"
}

# Runs one test program and records the "N passed, M failed" line it ends with
# as STAGE's counts:
#   kvn_desktop_run STAGE WORK [LOG...] -- COMMAND [ARGS...]
# The program's output is shown and kept in WORK/out.txt, its stderr in
# WORK/stderr.txt. When it fails, the end of its stderr and of each LOG (a file
# in WORK the test writes) is shown and WORK is kept to look into; a failed run
# that counted no failed test counts one. WORK is removed after a clean run.
# Returns the program's exit status.
kvn_desktop_run() {
  local stage=$1 work=$2 logs=() rc line passed failed f
  shift 2
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do logs+=("$1"); shift; done
  [ "$#" -gt 1 ] || { echo "kvn_desktop_run: no command after --" >&2; kvn_record "$stage" 0 1; return 1; }
  shift
  "$@" 2>"$work/stderr.txt" | tee "$work/out.txt"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/out.txt" | tail -1)
  passed=$(cut -d' ' -f1 <<<"${line:-0 passed}")
  failed=$(sed -E 's/.*passed, ([0-9]+) failed/\1/' <<<"${line:-x passed, 1 failed}")
  if [ "$rc" != 0 ]; then
    grep -v -E 'dbus-daemon|SpiRegistry' "$work/stderr.txt" | tail -40
    for f in "${logs[@]}"; do
      [ -f "$work/$f" ] && { echo "--- $f"; tail -30 "$work/$f"; }
    done
    [ "$failed" = 0 ] && failed=1
  fi
  kvn_record "$stage" "$passed" "$failed"
  [ "$rc" = 0 ] && rm -rf "$work"
  return "$rc"
}

# A stage whose one test program runs on the private X session (Xvfb, openbox,
# xcompmgr, own session bus) with Debian's own Python (it has python3-xlib);
# the program gets the app and a fresh work folder as its arguments:
#   kvn_desktop_x_stage STAGE PROGRAM.py
kvn_desktop_x_stage() {
  local stage=$1 program=$2 app work
  app=$(kvn_desktop_app "$stage") || return 1
  work=$(mktemp -d "/tmp/kvn-$stage-XXXXXX")
  kvn_desktop_run "$stage" "$work" webdriver.log -- \
    timeout 300 dbus-run-session -- bash "$KVN_DESKTOP_TESTS/session.sh" \
    /usr/bin/python3 "$KVN_DESKTOP_TESTS/$program" "$app" "$work"
}
