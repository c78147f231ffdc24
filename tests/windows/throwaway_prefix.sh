# Sourced by the scripts that run Windows programs under wine in a prefix of their own:
# throwaway_prefix WORK_DIR makes a fresh prefix in WORK_DIR, headless and quiet (no display, no
# Mono or Gecko installer prompts, no debug channels), and removes it, its programs and its wine
# server when the script exits. WINEPREFIX and TMPDIR name it from then on.
throwaway_prefix() {
  unset DISPLAY WAYLAND_DISPLAY
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$1"
  WINEPREFIX="$(mktemp -d "$1/prefix.XXXXXX")"
  export WINEPREFIX
  # The wine server's socket folder goes into TMPDIR: inside the prefix, so that it goes with it.
  export TMPDIR="$WINEPREFIX/tmp"
  mkdir "$TMPDIR"
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
}
