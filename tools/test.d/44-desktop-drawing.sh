#!/usr/bin/env bash
# What the overlay draws on a composited desktop (Xvfb, openbox, xcompmgr,
# private bus): full repaints, opacity, hide and show in place, clicks through
# the empty part, secondary windows beside each other.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/desktop-stage.sh"
kvn_desktop_x_stage 44-desktop-drawing drawing_test.py
