#!/usr/bin/env bash
# A throw-away PostgreSQL server in a folder, reached over a Unix socket only.
#   pg-temp.sh start DIR   prints the connection URL of its database "postgres"
#   pg-temp.sh stop DIR    stops it (the caller removes DIR)
# As root the server runs as the unprivileged user "nobody" (initdb refuses root).
set -euo pipefail
cmd=${1:?start or stop}
dir=$(realpath -m "${2:?folder}")
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "pg-temp: PostgreSQL server not installed (Debian package postgresql)" >&2; exit 3; }

as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

case $cmd in
  start)
    mkdir -p "$dir"
    if [ "$(id -u)" = 0 ]; then chown nobody "$dir"; fi
    chmod 700 "$dir"
    # nobody must be able to reach the folder through its parents.
    parent=$(dirname "$dir")
    [ "$(id -u)" = 0 ] && chmod o+x "$parent" 2>/dev/null || true
    as_owner "$bin/initdb" -D "$dir/data" -U kvn --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c max_connections=200" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    echo "postgresql:///postgres?host=$dir&user=kvn"
    ;;
  stop)
    [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    ;;
  *) echo "usage: pg-temp.sh start|stop DIR" >&2; exit 2 ;;
esac
