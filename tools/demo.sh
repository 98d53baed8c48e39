#!/usr/bin/env bash
# A real Battlegrounds game, every phase, in about a minute: installs what is
# missing, builds, starts the stand-in web service and the overlay on a fresh
# logs folder, links a demo account, then replays a real game at 20x.
#
#   bash tools/demo.sh [--speed N] [--log PATH/TO/Power.log]
#
# Needs a graphical session (DISPLAY). The overlay keeps its settings for the
# demo in a temporary folder, not in yours; Ctrl+C or Enter at the end stops it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cd "$KVN_ROOT"

speed=20
log=""
while (($#)); do
  case $1 in
    --speed) speed=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$log" ] || log=$(kvn_corpus_dir)/logs/bg-2021-12-01_37ba6378b1.log
[ -f "$log" ] || { echo "demo: no game log at $log (pass --log PATH)" >&2; exit 2; }
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: needs a graphical session (DISPLAY is not set)" >&2
  exit 2
fi

kvn_log "installing what is missing"
kvn_install_deps
kvn_log "building"
kvn_build_ui
kvn_build_cpp
app=$(find "$KVN_BUILD_DIR/overlay/app" -name kvn-overlay -type f -perm -u+x | head -1)
[ -n "$app" ] || { echo "demo: the build has no kvn-overlay" >&2; exit 1; }

work=$(mktemp -d)
standin_pid='' app_pid=''
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

kvn_log "starting the stand-in web service"
mkfifo "$work/standin"
node tools/standin-service/server.mjs --port 0 >"$work/standin" &
standin_pid=$!
read -r line <"$work/standin"
url=${line#STANDIN_URL=}

# A player of our own: settings, card art and web storage under $work.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export KVN_LOGS_DIR=$work/Logs KVN_SERVICE_BASE=$url KVN_CARD_IMAGE_BASE=$url KVN_RENDER_CDN_BASE=$url/v1
mkdir -p "$KVN_LOGS_DIR"

kvn_log "starting the overlay"
"$app" &
app_pid=$!
# Wait for its window, so the link below finds it running as the one instance.
for _ in $(seq 1 60); do
  xdotool search --onlyvisible --name '^Korvane$' >/dev/null 2>&1 && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$app_pid" 2>/dev/null || { echo "demo: the overlay did not start" >&2; exit 1; }
# Link a demo account as the web site would; sync is then on.
"$app" "kvn://connect?token=demo-token" || true

kvn_log "replaying $(basename "$log") at ${speed}x; the live lobby mirrored by sync: $url/lobby/live"
tools/replay-log/replay-log "$log" --speed "$speed" --max-gap 3 >/dev/null

kvn_log "the game is over. Matches reported to the stand-in: $url/__standin/writes?path=/api/v1/matches"
if [ -t 0 ]; then
  read -r -p "Press Enter to close the overlay. " _ || true
else
  sleep 5  # not interactive: a last look, then close
fi
