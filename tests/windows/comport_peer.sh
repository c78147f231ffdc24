# Sourced by the scripts that run a Windows program under wine on a COM port; they set `wine_run`,
# `prefix` (the wine prefix) and `work` (a folder of their own, made empty here) first. COM ports
# of the prefix are links in its dosdevices/ folder, to a pseudo-terminal here, and wine's own
# list of them in the registry (HKLM\Software\Wine\Ports), from which wine makes the links anew
# whenever its device services start, removing those it does not know. Both go at the end.

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v socat >/dev/null || fail "socat is missing (scripts/test installs it)"
[ -d "$prefix/dosdevices" ] || fail "no wine prefix in $prefix (the wine_prefix fixture makes it)"
rm -rf "$work"
mkdir -p "$work"
peers=()
linked=()
cleanup() {
  for pid in "${peers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for port in "${linked[@]}"; do
    "$wine_run" reg delete 'HKLM\Software\Wine\Ports' /v "$port" /f >/dev/null 2>&1 || true
    rm -f "$prefix/dosdevices/${port,,}"
  done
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

# link_port COMn PATH: COMn of the prefix leads to PATH.
link_port() {
  linked+=("$1")
  local target
  target="$(readlink -f "$2")"
  "$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$target" /f >/dev/null 2>&1 ||
    fail "cannot register $1"
  ln -sfn "$target" "$prefix/dosdevices/${1,,}"
}
