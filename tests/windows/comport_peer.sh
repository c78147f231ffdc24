# Sourced by the scripts that run a Windows program under wine on a COM port; they set `prefix`
# (the shared wine prefix) and `work` (a folder of their own, made empty here) first. The prefix's
# COM5 to COM8 lead to its links com5-line ... com8-line (wine-run makes them so), which link_com
# points at a pseudo-terminal here and back to nowhere at the end. Behind a port is either a
# native peer that records what arrives and never answers (start_peer) or the native simulated
# device, which answers as the device does and keeps the image it received (start_device).

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v socat >/dev/null || fail "socat is missing (scripts/test installs it)"
[ -d "$prefix/dosdevices" ] || fail "no wine prefix in $prefix (the wine_prefix fixture makes it)"
rm -rf "$work"
mkdir -p "$work"
peers=()
declare -A device_pids
cleanup() {
  local pid n
  for pid in "${peers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for n in 5 6 7 8; do
    [ -L "$prefix/com$n-line" ] && ln -sfn /dev/null "$prefix/com$n-line"
  done
  return 0
}
trap cleanup EXIT

# needs_whole_updates WINE_RUN: only a wine that hands a Windows program what arrives on a
# pseudo-terminal (wine 10) carries an update; under another one this test stands aside with the
# reason (status 77), except in CI, where that is a failure.
needs_whole_updates() {
  local reason
  if ! reason="$("$1" --whole-updates)"; then
    [ -n "${CI:-}" ] && fail "$reason"
    echo "skipped: $reason"
    exit 77
  fi
}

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

# start_device DEVSIM NAME [OPTION...]: the native simulated device (vostrel-devsim with the
# options given) on a pseudo-terminal whose path goes into device_pty; its pid into device_pid.
# It writes the image it received to $work/NAME.bin when the transfer ends, its report to
# $work/NAME.log; wait_device NAME waits for it to end.
start_device() {
  local devsim="$1" name="$2"
  shift 2
  [ -x "$devsim" ] ||
    fail "no native vostrel-devsim at $devsim (build the default preset first; VOSTREL_DEVSIM)"
  "$devsim" --timeout 300 --out "$work/$name.bin" "$@" </dev/null >"$work/$name.log" 2>&1 &
  device_pid=$!
  peers+=("$device_pid")
  device_pids[$name]=$device_pid
  device_pty=""
  for _ in $(seq 100); do
    device_pty="$(sed -n '1s/^vostrel-devsim: simulated device on //p' "$work/$name.log")"
    [ -n "$device_pty" ] && break
    kill -0 "$device_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$device_pty" ] || fail "vostrel-devsim made no pseudo-terminal: $(cat "$work/$name.log")"
}

# link_com N PATH: COMN of the prefix (5 to 8) leads to PATH.
link_com() {
  [ -L "$prefix/com$1-line" ] || fail "the prefix has no COM$1 (wine-run makes it)"
  ln -sfn "$(readlink -f "$2")" "$prefix/com$1-line"
}
link_com5() { link_com 5 "$1"; }

# wait_device NAME: waits for the simulated device NAME to end; its exit status (0: the transfer
# ended with the end of transmission acknowledged).
wait_device() {
  local status=0
  wait "${device_pids[$1]}" || status=$?
  return "$status"
}

# same_image NAME EXPECTED: the simulated device NAME ended its transfer and received exactly the
# bytes of EXPECTED.
same_image() {
  wait_device "$1" || fail "device $1 did not end its transfer: $(cat "$work/$1.log")"
  [ -f "$work/$1.bin" ] || fail "device $1 kept no image: $(cat "$work/$1.log")"
  cmp -s "$work/$1.bin" "$2" ||
    fail "device $1 received other bytes than the image ($(cmp "$work/$1.bin" "$2" 2>&1 | head -1))"
}

# make_firmware NAME BLOCKS: random data of BLOCKS whole blocks in $work/NAME.image, made
# into Intel HEX by srec_cat (not the program's own code), so that the image the device must
# receive is that file byte for byte; $work/NAME.hex.
make_firmware() {
  command -v srec_cat >/dev/null || fail "srec_cat is missing (scripts/test installs srecord)"
  head -c "$(($2 * 128))" /dev/urandom >"$work/$1.image"
  srec_cat "$work/$1.image" -binary -o "$work/$1.hex" -intel -Output_Block_Size 16 ||
    fail "srec_cat could not make $1.hex"
}
