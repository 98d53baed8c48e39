# The kvn:// handler of a build run from the checkout (start.sh). Source, don't
# run (needs common.sh).
#
# The account page hands the account token over with a kvn://connect link; the
# desktop opens such links with the user's default handler of the scheme. A
# build gets its own entry in the user's applications folder, named apart
# from the package's, so that installing the package replaces it: once the
# package's entry exists, the build's entry is removed and the package's is
# made the default.

KVN_APP_ID=com.korvane.overlay
KVN_BUILD_ENTRY=$KVN_APP_ID-build.desktop

kvn_user_applications_dir() { echo "${XDG_DATA_HOME:-$HOME/.local/share}/applications"; }

# The installed package's entry, if any (XDG_DATA_DIRS, the standard default).
kvn_package_entry() {
  local d dirs=${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
  local IFS=:
  for d in $dirs; do
    [ -n "$d" ] && [ -f "$d/applications/$KVN_APP_ID.desktop" ] && { echo "$d/applications/$KVN_APP_ID.desktop"; return 0; }
  done
  return 1
}

# Makes APP the user's handler of kvn:// links, unless the package is
# installed (then the package's entry is the handler):
#   kvn_register_link_handler APP
kvn_register_link_handler() {
  local app=$1 dir entry
  command -v xdg-mime >/dev/null 2>&1 || return 1
  dir=$(kvn_user_applications_dir)
  entry="$dir/$KVN_BUILD_ENTRY"
  if kvn_package_entry >/dev/null; then
    if [ -f "$entry" ]; then
      rm -f "$entry"
      [ "$(xdg-mime query default x-scheme-handler/kvn 2>/dev/null)" = "$KVN_BUILD_ENTRY" ] &&
        xdg-mime default "$KVN_APP_ID.desktop" x-scheme-handler/kvn
    fi
    return 0
  fi
  # A line break would end the entry's line early.
  case "$app$KVN_ROOT" in *$'\n'*) return 1 ;; esac
  mkdir -p "$dir" || return 1
  # Exec quoting of freedesktop desktop entries: the path in double quotes, with \, ", ` and $ escaped.
  local quoted=${app//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  quoted=${quoted//\`/\\\`}
  quoted=${quoted//\$/\\\$}
  cat >"$entry.tmp" <<ENTRY || return 1
[Desktop Entry]
Type=Application
Name=Korvane (build in $KVN_ROOT)
Comment=Opens kvn:// links in the Korvane overlay built in this checkout
Exec="$quoted" %u
Icon=$KVN_ROOT/packaging/icons/$KVN_APP_ID.svg
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/kvn;
ENTRY
  mv "$entry.tmp" "$entry" || return 1
  command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$dir" 2>/dev/null
  xdg-mime default "$KVN_BUILD_ENTRY" x-scheme-handler/kvn
}
