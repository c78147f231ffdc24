# Sourced by the scripts that run a Windows program under wine on a COM port; they set `prefix`
# (the shared wine prefix) and `work` (a folder of their own, made empty here) first. The prefix's
# COM5 leads to its link com5-line (wine-run makes it so), which link_com5 points at a
# pseudo-terminal here and back to nowhere at the end.

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v socat >/dev/null || fail "socat is missing (scripts/test installs it)"
[ -d "$prefix/dosdevices" ] || fail "no wine prefix in $prefix (the wine_prefix fixture makes it)"
rm -rf "$work"
mkdir -p "$work"
peers=()
cleanup() {
  for pid in "${peers[@]}"; do kill "$pid" 2>/dev/null || true; done
  ln -sfn /dev/null "$prefix/com5-line"
}
trap cleanup EXIT

# start_peer NAME: a pseudo-terminal $work/NAME whose other side socat copies into
# $work/NAME.received until the port is closed; socat's pid goes into peer_pid.
start_peer() {
  socat -u PTY,raw,echo=0,link="$work/$1" OPEN:"$work/$1.received",creat,trunc \
    </dev/null >/dev/null 2>&1 &
  peer_pid=$!
  peers+=("$peer_pid")
  for _ in $(seq 50); do [ -e "$work/$1" ] && break; sleep 0.1; done
  [ -e "$work/$1" ] || fail "socat made no pseudo-terminal"
}

# link_com5 PATH: COM5 of the prefix leads to PATH.
link_com5() {
  [ -L "$prefix/com5-line" ] || fail "the prefix has no COM5 (wine-run makes it)"
  ln -sfn "$(readlink -f "$1")" "$prefix/com5-line"
}
