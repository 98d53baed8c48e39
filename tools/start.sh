#!/usr/bin/env bash
# Installs what is missing, builds, prints the game's log setup and starts the
# overlay on the default logs folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
kvn_install_deps
kvn_build_ui
kvn_build_cpp
if [ -x "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" ]; then
  # What the overlay will follow, and what keeps the game from writing it.
  kvn_log "the game's log setup (kvn-overlay --doctor):"
  "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" --doctor >&2 || true
fi
# Statistics from a local kvn-service unless the player has chosen a service.
source "$KVN_ROOT/tools/lib/local-service.sh"
if [ -x "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" ] && kvn_local_service_wanted; then
  kvn_run_with_local_service "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" "$@"
  exit $?
fi
if [ -x "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" ]; then
  exec "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" "$@"
fi
exec "$KVN_BUILD_DIR/overlay/parser/kvn-parse" --follow "$@"
