# A local kvn-service for start.sh and the demo. Source, don't run (needs common.sh).

kvn_service_exe() { echo "$KVN_BUILD_DIR/service/kvn-service"; }

# Starts kvn-service in the background: kvn_service_start DB_URL LISTEN [OPTION...]
# Sets KVN_LOCAL_SERVICE_PID and KVN_LOCAL_SERVICE_URL; fails when it does not start.
kvn_service_start() {
  local db=$1 listen=$2 fifo line
  shift 2
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$(kvn_service_exe)" --db "$db" --listen "$listen" \
    --catalogue "$KVN_ROOT/service/data/catalogue.json" --comps "$KVN_ROOT/service/data/comps.json" "$@" >"$fifo" &
  KVN_LOCAL_SERVICE_PID=$!
  if ! read -r -t 30 line <"$fifo" || [[ $line != KVN_SERVICE_URL=* ]]; then
    rm -f "$fifo"
    kill "$KVN_LOCAL_SERVICE_PID" 2>/dev/null || true
    KVN_LOCAL_SERVICE_PID=''
    return 1
  fi
  rm -f "$fifo"
  KVN_LOCAL_SERVICE_URL=${line#KVN_SERVICE_URL=}
}

# True when the player has not chosen a statistics service of their own
# (KVN_SERVICE_BASE, or "service_url" in the overlay's settings.json).
kvn_local_service_wanted() {
  [ -z "${KVN_SERVICE_BASE:-}" ] || return 1
  [ "${KVN_NO_LOCAL_SERVICE:-}" != 1 ] || return 1
  [ -x "$(kvn_service_exe)" ] || return 1
  local settings="${XDG_CONFIG_HOME:-$HOME/.config}/com.korvane.overlay/settings.json"
  if [ -f "$settings" ] && python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1])).get("service_url") else 1)' "$settings" 2>/dev/null; then
    return 1
  fi
  return 0
}

# Waits until the overlay's window is up (or the overlay is gone): kvn_wait_overlay PID
kvn_wait_overlay() {
  local i
  for i in $(seq 1 60); do
    xdotool search --onlyvisible --name '^Korvane$' >/dev/null 2>&1 && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.5
  done
  return 0
}

# True while PID runs (a process that ended but is not reaped yet does not).
kvn_process_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Waits up to TENTHS tenths of a second for PID to end: kvn_wait_process_gone PID TENTHS
kvn_wait_process_gone() {
  local i
  for i in $(seq 1 "$2"); do
    kvn_process_running "$1" || return 0
    sleep 0.1
  done
  ! kvn_process_running "$1"
}

# Stops the local service once nobody holds the writing end of the pipe on
# its standard input, and removes its url file only once it has ended, so a
# url file that is gone means a service that is gone. A service still running
# 10 s after SIGTERM (requests in flight finish first) is killed.
#   kvn_stop_service_at_eof PID URL_FILE
kvn_stop_service_at_eof() {
  cat >/dev/null
  kill "$1" 2>/dev/null || true
  if ! kvn_wait_process_gone "$1" 100; then
    kill -KILL "$1" 2>/dev/null || true
    kvn_wait_process_gone "$1" 50 || true
  fi
  rm -f "$2"
}

# Runs the overlay against a local kvn-service on SQLite in the player's data
# folder: imports the finished games of the logs folder the overlay follows,
# links a local account through the connect deep link the first time, and
# returns the overlay's exit status. A service started here lives exactly as
# long as the overlay: the overlay holds the only writing end of a pipe whose
# reader stops the service, so it stops however the overlay ends (quit, crash,
# kill), even when this script is gone.
#   kvn_run_with_local_service OVERLAY [ARG...]
kvn_run_with_local_service() {
  local app=$1 dir owned='' logs token url status=0 app_pid guard='' lifeline
  shift
  dir="${XDG_DATA_HOME:-$HOME/.local/share}/korvane/service"
  mkdir -p "$dir"
  chmod 700 "$dir"
  local db="sqlite:$dir/service.sqlite3"
  # One player's own games: a figure over fewer than this many is "few games".
  local min_games=5
  # One already serving this folder (its overlay still runs) is used as it is.
  if [ -f "$dir/url" ] && url=$(cat "$dir/url") && curl -fsS -m 2 "$url/api/v1/health" >/dev/null 2>&1; then
    kvn_log "statistics service: $url (already running)"
  elif kvn_service_start "$db" 127.0.0.1:8470 --min-games "$min_games" ||
    kvn_service_start "$db" 127.0.0.1:0 --min-games "$min_games"; then
    owned=$KVN_LOCAL_SERVICE_PID
    url=$KVN_LOCAL_SERVICE_URL
    echo "$url" >"$dir/url"
    kvn_log "statistics service: $url (data in $dir)"
  else
    kvn_log "the local statistics service did not start; the overlay uses the build's service"
    "$app" "$@" || return $?
    return 0
  fi
  # The overlay's own discovery of the game (nothing when it is not found).
  logs=$("$app" --print-logs-dir 2>/dev/null) || logs=''
  if [ -n "$logs" ] && [ -d "$logs" ]; then
    kvn_log "importing the finished games of $logs"
    "$(kvn_service_exe)" import --db "$db" "$logs" || true
  fi
  export KVN_SERVICE_BASE=$url
  # Ended from outside, this script takes the overlay (and so the service) along.
  KVN_OVERLAY_PID=''
  trap '[ -n "$KVN_OVERLAY_PID" ] && kill "$KVN_OVERLAY_PID" 2>/dev/null' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  if [ -n "$owned" ]; then
    exec {lifeline}> >(kvn_stop_service_at_eof "$owned" "$dir/url")
    guard=$!
    "$app" "$@" &
    app_pid=$!
    exec {lifeline}>&-
  else
    "$app" "$@" &
    app_pid=$!
  fi
  KVN_OVERLAY_PID=$app_pid
  # The first time (or after the service moved): a token of a local account, handed over as the web site would.
  if [ "$(cat "$dir/linked" 2>/dev/null)" != "$url" ] && kvn_wait_overlay "$app_pid"; then
    if token=$("$(kvn_service_exe)" token create --db "$db" --name local) &&
      "$app" "kvn://connect?token=$token"; then
      echo "$url" >"$dir/linked"
    fi
  fi
  wait "$app_pid" || status=$?
  KVN_OVERLAY_PID=''
  trap - EXIT INT TERM HUP
  if [ -n "$owned" ]; then
    wait "$guard" 2>/dev/null || true
    wait "$owned" 2>/dev/null || true
  fi
  return "$status"
}
