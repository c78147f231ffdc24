# Sourced by the scripts that run a Windows program under wine on a COM port; they set `prefix`
# (the shared wine prefix) and `work` (a folder of their own, made empty here) first. The prefix's
# COM5 to COM8 lead to its links com5-line ... com8-line (wine-run makes them so), which lead to a
# pseudo-terminal here and back to nowhere at the end. Behind a port is either a native peer that
# records what arrives and never answers (start_peer, then link_com5) or the native simulated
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
  for pid in "${peers[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The devices are gone, and their links with them (or the device files they led to).
  for n in 5 6 7 8; do ln -sfn /dev/null "$prefix/com$n-line"; done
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

# launch_device DEVSIM N OUT LOG [OPTION...]: the native simulated device (vostrel-devsim with the
# options given) behind COMN (5 to 8): its adapter's lasting name (--link) is the port's link in
# the prefix, so that COMN leads to its pseudo-terminal while the adapter is in, also after it was
# plugged in again. It writes the image it received to OUT when a transfer finishes, its report to
# LOG. Its pid goes into device_pid; the status is 1 (LOG says why) when it did not come up.
launch_device() {
  local devsim="$1" com="COM$2" port="$prefix/com$2-line" out="$3" log="$4"
  shift 4
  device_pid=""
  if [ ! -x "$devsim" ]; then
    echo "no native vostrel-devsim at $devsim (build the default preset first; VOSTREL_DEVSIM)" \
      >"$log"
    return 1
  fi
  if [ ! -L "$prefix/dosdevices/${com,,}" ]; then
    echo "the prefix has no $com (wine-run makes COM5 to COM8)" >"$log"
    return 1
  fi
  # Where an earlier device's link is left (it lingers after its transfer), this one takes over.
  rm -f "$port"
  "$devsim" --timeout 300 --out "$out" --link "$port" "$@" </dev/null >"$log" 2>&1 &
  device_pid=$!
  peers+=("$device_pid")
  for _ in $(seq 250); do
    [ -L "$port" ] && return 0
    kill -0 "$device_pid" 2>/dev/null || break
    sleep 0.02
  done
  return 1
}

# start_device DEVSIM N NAME [OPTION...]: launch_device with the image in $work/NAME.bin and the
# report in $work/NAME.log; wait_device NAME waits for it to end, stop_device NAME stops it (a
# device kept with --keep ends only so).
start_device() {
  local devsim="$1" n="$2" name="$3"
  shift 3
  launch_device "$devsim" "$n" "$work/$name.bin" "$work/$name.log" "$@" ||
    fail "vostrel-devsim did not come up behind COM$n: $(cat "$work/$name.log")"
  device_pids[$name]=$device_pid
}

# link_com5 PATH: COM5 of the prefix leads to PATH.
link_com5() {
  [ -L "$prefix/dosdevices/com5" ] || fail "the prefix has no COM5 (wine-run makes it)"
  ln -sfn "$(readlink -f "$1")" "$prefix/com5-line"
}

# wait_device NAME: waits for the simulated device NAME to end; its exit status (0: the last
# transfer ended with the end of transmission acknowledged).
wait_device() {
  local status=0
  wait "${device_pids[$1]}" || status=$?
  return "$status"
}
stop_device() { kill "${device_pids[$1]}" 2>/dev/null || true; }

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
