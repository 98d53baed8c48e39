#!/usr/bin/env bash
# Installs what is missing, builds, and starts the overlay on the default logs folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
kvn_install_deps
kvn_build_ui
kvn_build_cpp
if [ -x "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" ]; then
  exec "$KVN_BUILD_DIR/overlay/app/desktop/kvn-overlay" "$@"
fi
exec "$KVN_BUILD_DIR/overlay/parser/kvn-parse" --follow "$@"
