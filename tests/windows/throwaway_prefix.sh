# Sourced by the scripts that run Windows programs under wine in a prefix of their own:
# throwaway_prefix WORK_DIR makes a fresh prefix in WORK_DIR, headless and quiet (no display, no
# Mono or Gecko installer prompts, no debug channels), and removes it, its programs and its wine
# server when the script exits. WINEPREFIX names it from then on.
throwaway_prefix() {
  unset DISPLAY WAYLAND_DISPLAY
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$1"
  WINEPREFIX="$(mktemp -d "$1/prefix.XXXXXX")"
  export WINEPREFIX
  if wine --version 2>/dev/null | grep -q '(Debian'; then
    # Debian's own wine: Debian 13's wine server frees the string of TMPDIR and aborts whenever
    # it is set, so it is not. Debian's wine then makes the server's socket folder in a folder
    # /tmp/wine-XXXXXX of its own, named after the prefix's device and inode, which goes with
    # the prefix.
    unset TMPDIR
    THROWAWAY_SERVER_DIR="server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")"
    trap 'throwaway_prefix_end' EXIT
  else
    # Wine 10 (../shared/windows/wine10): the server's socket folder goes into TMPDIR, inside the
    # prefix, so that it goes with it.
    export TMPDIR="$WINEPREFIX/tmp"
    mkdir "$TMPDIR"
    THROWAWAY_SERVER_DIR=""
    trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  fi
}

throwaway_prefix_end() {
  wineserver -k >/dev/null 2>&1 || true
  local dir
  for dir in /tmp/wine-*/"$THROWAWAY_SERVER_DIR"; do
    [ -d "$dir" ] || continue
    rm -rf "$dir"
    rmdir "$(dirname "$dir")" 2>/dev/null || true
  done
  rm -rf "$WINEPREFIX"
}
