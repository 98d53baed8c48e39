#!/usr/bin/env bash
# The GTK shell against the X server (Xvfb, openbox, xcompmgr, private bus):
# banner geometry, held hotkey, crafted bridge messages, asset file rules.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
kvn_desktop_x_stage 43-desktop-shell shell_test.py
