#!/usr/bin/env bash
# Installs what is missing, builds, prints the game's log setup and starts the
# overlay. The overlay finds the game itself and says what to do when it does
# not; this script ends when the overlay ends, with its exit status.
# KVN_NO_BUILD=1 starts the build as it is (no packages, no build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ "${KVN_NO_BUILD:-}" != 1 ]; then
  kvn_install_deps
  kvn_build_ui
  kvn_build_cpp
fi
app="$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay"
if [ ! -x "$app" ]; then
  kvn_log "this build has no kvn-overlay: following the game's log with kvn-parse"
  exec "$KVN_BUILD_DIR/overlay/parser/kvn-parse" --follow "$@"
fi
# What the overlay will follow, and what keeps the game from writing it.
kvn_log "the game's log setup (kvn-overlay --doctor):"
"$app" --doctor >&2 || true
# Links from the account page open this build.
source "$KVN_ROOT/tools/lib/link-handler.sh"
kvn_register_link_handler "$app" || kvn_log "kvn:// links are not handled: the handler could not be registered"
# Statistics from a local kvn-service unless the player has chosen a service.
source "$KVN_ROOT/tools/lib/local-service.sh"
if kvn_local_service_wanted; then
  status=0
  kvn_run_with_local_service "$app" "$@" || status=$?
  exit "$status"
fi
exec "$app" "$@"
