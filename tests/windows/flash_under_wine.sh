#!/usr/bin/env bash
# vostrel-flash.exe under wine on a COM port: COM5 is the prefix's com5 linked to a pseudo-terminal
# whose other side is read natively, by a peer that never answers (wine 8 hands no received bytes
# to Qt's serial port on a pseudo-terminal, so this is as far as wine carries an update).
#   - the probe "$#\r\n" arrives on the line byte for byte, then the tool behaves as its help says
#     for a device whose answers never arrive: the wake-up, "no answer to the probe or the
#     wake-up", exit status 1, the port closed;
#   - a port that does not exist and one that another program holds give their reasons.
#   flash_under_wine.sh WINE_RUN WINE_PREFIX FLASH_EXE PLVTOOL_EXE WORK_DIR
set -euo pipefail
wine_run="$1"
prefix="$2"
flash="$3"
plvtool="$4"
work="$5"

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v socat >/dev/null || fail "socat is missing (scripts/test installs it)"
[ -f "$prefix/system.reg" ] || fail "no wine prefix in $prefix (the wine_prefix fixture makes it)"
rm -rf "$work"
mkdir -p "$work"
peers=()
cleanup() {
  for pid in "${peers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -f "$prefix/dosdevices/com5" "$prefix/dosdevices/com42"
}
trap cleanup EXIT

# A firmware file of two blocks, made with the Windows plvtool.
printf '%s\r\n' ':10000000000102030405060708090A0B0C0D0E0F78' ':100080000000000000000000000000000000000070' \
  ':00000001FF' >"$work/firmware.hex"
"$wine_run" "$plvtool" encode "$work/firmware.hex" "$work/firmware.plv" >/dev/null ||
  fail "plvtool.exe could not encode the firmware"

# start_peer NAME: a pseudo-terminal whose other side socat copies into NAME.received until the
# port is closed; prints socat's pid.
start_peer() {
  socat -u PTY,raw,echo=0,link="$work/$1" OPEN:"$work/$1.received",creat,trunc 2>/dev/null &
  local pid=$!
  for _ in $(seq 50); do [ -e "$work/$1" ] && break; sleep 0.1; done
  [ -e "$work/$1" ] || fail "socat made no pseudo-terminal"
  echo "$pid"
}

line_pid="$(start_peer line)"
peers+=("$line_pid")
ln -sfn "$(readlink -f "$work/line")" "$prefix/dosdevices/com5"
status=0
out="$("$wine_run" "$flash" --file "$work/firmware.plv" COM5 2>&1 | tr -d '\r')" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status (expected 1): $out"
grep -q 'no answer to the probe or the wake-up' <<<"$out" || fail "no such reason in: $out"
received="$(od -An -c "$work/line.received" | tr -s ' ' | head -c 40)"
[ "$(head -c 4 "$work/line.received")" = $'$#\r\n' ] ||
  fail "the line did not start with the probe: $received"
grep -q 'TE' "$work/line.received" || fail "no wake-up (\"TE\") on the line: $received"
# The port is closed: the peer sees the line hang up and ends.
for _ in $(seq 50); do kill -0 "$line_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$line_pid" 2>/dev/null || fail "COM5 was left open"

# A port that does not exist.
rm -f "$prefix/dosdevices/com42"
status=0
out="$("$wine_run" "$flash" --file "$work/firmware.plv" COM42 2>&1 | tr -d '\r')" || status=$?
[ "$status" -eq 1 ] || fail "COM42: exit status $status (expected 1): $out"
grep -q 'no such device: COM42 does not exist' <<<"$out" || fail "COM42: $out"

# A port that another program holds: a second vostrel-flash.exe while the first one probes.
busy_pid="$(start_peer busy)"
peers+=("$busy_pid")
ln -sfn "$(readlink -f "$work/busy")" "$prefix/dosdevices/com5"
"$wine_run" "$flash" --file "$work/firmware.plv" COM5 >"$work/holder.out" 2>&1 &
holder=$!
for _ in $(seq 100); do [ -s "$work/busy.received" ] && break; sleep 0.1; done
[ -s "$work/busy.received" ] || fail "the first vostrel-flash.exe did not open COM5"
status=0
out="$("$wine_run" "$flash" --file "$work/firmware.plv" COM5 2>&1 | tr -d '\r')" || status=$?
wait "$holder" || true
[ "$status" -eq 1 ] || fail "busy COM5: exit status $status (expected 1): $out"
grep -q 'busy: another program holds COM5' <<<"$out" || fail "busy COM5: $out"

echo "vostrel-flash.exe under wine: probe on the line, ended as its help says; not found and busy"
