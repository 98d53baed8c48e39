#!/usr/bin/env bash
# A real Battlegrounds game, every phase, in about a minute: installs what is
# missing, builds, starts a local statistics service (kvn-service on SQLite,
# with the repository's sample logs imported) and the overlay on a fresh logs
# folder, links a demo account, then replays a real game at 20x.
#
#   bash tools/demo.sh [--speed N] [--log PATH/TO/Power.log] [--standin]
#
# --standin: the stand-in web service (made-up numbers) in place of kvn-service.
#
# Needs a graphical session (DISPLAY). The overlay keeps its settings for the
# demo in a temporary folder, not in yours; Ctrl+C or Enter at the end stops it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cd "$KVN_ROOT"

speed=20
log=""
standin=0
while (($#)); do
  case $1 in
    --speed) speed=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --standin) standin=1; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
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

token=demo-token
if [ "$standin" = 1 ]; then
  kvn_log "starting the stand-in web service"
  mkfifo "$work/standin"
  node tools/standin-service/server.mjs --port 0 >"$work/standin" &
  standin_pid=$!
  read -r line <"$work/standin"
  url=${line#STANDIN_URL=}
  export KVN_CARD_IMAGE_BASE=$url KVN_RENDER_CDN_BASE=$url/v1
else
  source tools/lib/local-service.sh
  kvn_log "starting kvn-service with the sample logs imported"
  # Every sample game but the replayed one, whose report then moves the figures.
  samples=()
  for f in "$(kvn_corpus_dir)"/logs/*.log; do
    [ "$(realpath "$f")" = "$(realpath "$log")" ] || samples+=("$f")
  done
  "$(kvn_service_exe)" import --db "sqlite:$work/service.sqlite3" "${samples[@]}"
  kvn_service_start "sqlite:$work/service.sqlite3" 127.0.0.1:0 \
    --art-upstream https://art.hearthstonejson.com/v1/render/latest/enUS/256x ||
    { echo "demo: kvn-service did not start" >&2; exit 1; }
  standin_pid=$KVN_LOCAL_SERVICE_PID
  url=$KVN_LOCAL_SERVICE_URL
  token=$("$(kvn_service_exe)" token create --db "sqlite:$work/service.sqlite3" --name demo)
fi

# A player of our own: settings, card art and web storage under $work.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export KVN_LOGS_DIR=$work/Logs KVN_SERVICE_BASE=$url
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
"$app" "kvn://connect?token=$token" || true

kvn_log "replaying $(basename "$log") at ${speed}x; the live lobby mirrored by sync: $url/lobby/live"
tools/replay-log/replay-log "$log" --speed "$speed" --max-gap 3 >/dev/null

if [ "$standin" = 1 ]; then
  kvn_log "the game is over. Matches reported to the stand-in: $url/__standin/writes?path=/api/v1/matches"
else
  kvn_log "the game is over; its report moved the hero's figures: $url/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad"
fi
if [ -t 0 ]; then
  read -r -p "Press Enter to close the overlay. " _ || true
else
  sleep 5  # not interactive: a last look, then close
fi
