#!/usr/bin/env bash
# vostrel-flash.exe --watch under wine: FTDI adapters appear in and leave the registry's list of
# serial ports (SERIALCOMM, with the FTDI driver's instance that names the adapter's serial
# number and socket) while the station runs, each COM port leading to the native simulated device
# on a pseudo-terminal. The adapter present at the start is pulled out in the middle of its update
# (which fails: the device was disconnected) and updated when it is back; the one plugged in later
# is updated, with its identity, then pulled out and plugged in again with another device, which
# is updated too; Ctrl-C ends the station with the summary of every update; the traceability log
# has a line for each, with the image's SHA-256; every image is checked byte for byte on the
# device's side.
# Stands aside (77) under a wine that carries no update (wine 8), except in CI.
#   flash_watch_under_wine.sh WINE_RUN WINE_PREFIX FLASH_EXE DEVSIM WORK_DIR
set -euo pipefail
wine_run="$1"
prefix="$2"
flash="$3"
devsim="$4"
work="$5"

source "$(dirname "$0")/comport_peer.sh"
needs_whole_updates "$wine_run"

serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
enum='HKLM\SYSTEM\CurrentControlSet\Enum'
reg() { "$wine_run" reg "$@" >/dev/null 2>&1; }
# The FTDI driver's device names: \Device\VCP0 is COM5, \Device\VCP1 is COM6.
plug() { reg add "$serialcomm" /v "\\Device\\VCP$(($1 - 5))" /t REG_SZ /d "COM$1" /f; }
unplug() { reg delete "$serialcomm" /v "\\Device\\VCP$(($1 - 5))" /f; }
# The adapters as the FTDI driver enumerates them: serial numbers A6008isP (COM5, socket 1 of hub
# 3) and A6008isQ (COM6, socket 2).
adapter() {
  reg add "$enum\\FTDIBUS\\VID_0403+PID_6001+$2A\\0000\\Device Parameters" /v PortName /t REG_SZ \
    /d "COM$1" /f
  reg add "$enum\\USB\\VID_0403&PID_6001\\$2" /v LocationInformation /t REG_SZ /d "$3" /f
}
forget_adapters() {
  unplug 5 || true
  unplug 6 || true
  reg delete "$enum\\FTDIBUS\\VID_0403+PID_6001+A6008isPA" /f || true
  reg delete "$enum\\FTDIBUS\\VID_0403+PID_6001+A6008isQA" /f || true
  reg delete "$enum\\USB\\VID_0403&PID_6001\\A6008isP" /f || true
  reg delete "$enum\\USB\\VID_0403&PID_6001\\A6008isQ" /f || true
}
trap 'forget_adapters; cleanup' EXIT

make_firmware fw 24
sha="$(sha256sum "$work/fw.image" | cut -d' ' -f1)"
adapter 5 A6008isP 'Port_#0001.Hub_#0003'
adapter 6 A6008isQ 'Port_#0002.Hub_#0003'

# events PORT EVENT: how many such events the station reported so far.
events() {
  grep -c "\"event\":\"$2\".*\"port\":\"$1\"" "$work/station.out" || true
}
# wait_events PORT EVENT COUNT: waits until the station reported that many.
wait_events() {
  for _ in $(seq 1200); do
    [ "$(events "$1" "$2")" -ge "$3" ] && return 0
    kill -0 "$station" 2>/dev/null || break
    sleep 0.05
  done
  fail "no $2 event ($3) for $1: $(tr -d '\r' <"$work/station.out")"
}

# COM6 is plugged in before the station starts; its adapter is pulled out at block 10 (the line
# goes down and the port leaves the list) and plugged in again a moment later.
start_device "$devsim" 6 six --keep --hang-up-at 10 --replug-ms 500
plug 6
# The devices answer at once on unpaced lines: an answer counts from the moment the block is
# written.
"$wine_run" --serial "$flash" --watch --json --minimum-answer-ms 0 --file "$work/fw.hex" \
  --log "$work/station.jsonl" >"$work/station.out" 2>&1 &
station=$!
wait_events COM6 failed 1
unplug 6
wait_events COM6 detached 1
for _ in $(seq 200); do
  [ "$(grep -c 'simulated device on' "$work/six.log")" -ge 2 ] && break
  sleep 0.05
done
plug 6
# COM5 comes while COM6 is updated again, goes, and comes back with another device.
start_device "$devsim" 5 five
plug 5
wait_events COM6 done 1
wait_events COM5 done 1
unplug 5
wait_events COM5 detached 1
start_device "$devsim" 5 again
plug 5
wait_events COM5 done 2

# Ctrl-C (the Windows program is wine-run's child; wine turns SIGINT into the console's Ctrl-C).
kill -INT "$(pgrep -P "$station")"
status=0
wait "$station" || status=$?
out="$(tr -d '\r' <"$work/station.out")"
[ "$status" -eq 130 ] || fail "exit status $status: $out"
summary="$(tail -n 1 <<<"$out")"
grep '"event":"summary"' <<<"$summary" | grep '"interrupted":true' |
  grep -q '"total":4,"updated":3' || fail "summary: $summary"
grep -q '"event":"failed",.*"port":"COM6","reason":"the device was disconnected"' <<<"$out" ||
  fail "COM6's adapter pulled out: $out"
[ "$(events COM6 attached)" -eq 2 ] || fail "COM6 was not taken up twice: $out"
[ "$(events COM5 attached)" -eq 2 ] || fail "COM5 was not taken up twice: $out"
grep -q '"event":"opened","location":"Port_#0001.Hub_#0003","port":"COM5","serial":"A6008isP"' \
  <<<"$out" || fail "COM5's adapter was not named: $out"
grep -q '"event":"opened","location":"Port_#0002.Hub_#0003","port":"COM6","serial":"A6008isQ"' \
  <<<"$out" || fail "COM6's adapter was not named: $out"
stop_device six
for name in six five again; do same_image "$name" "$work/fw.image"; done
[ "$(grep -c "\"sha256\":\"$sha\",\"result\":\"updated\"" "$work/station.jsonl")" -eq 3 ] ||
  fail "the log: $(cat "$work/station.jsonl")"
grep -q '"port":"COM6",.*"result":"failed","reason":"the device was disconnected"' \
  "$work/station.jsonl" || fail "the log: $(cat "$work/station.jsonl")"

echo "vostrel-flash.exe --watch under wine: COM ports appeared in and left the registry's list, each device updated with the exact image"
