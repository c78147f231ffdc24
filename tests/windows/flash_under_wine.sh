#!/usr/bin/env bash
# vostrel-flash.exe under wine on a COM port: COM5 is the prefix's com5 linked to a pseudo-terminal
# whose other side is read natively, by a peer that never answers (the whole updates are
# flash_update_under_wine.sh's; this runs under any wine).
#   - the probe "$#\r\n" arrives on the line byte for byte, then the tool behaves as its help says
#     for a device whose answers never arrive: the wake-up, "no answer to the probe or the
#     wake-up", exit status 1, the port closed (it opens again);
#   - a port that does not exist gives its reason. (A port that another program holds cannot be
#     made here: wine lets a second program open a COM port, and root opens any tty.)
#   flash_under_wine.sh WINE_RUN WINE_PREFIX FLASH_EXE PLVTOOL_EXE WORK_DIR
set -euo pipefail
wine_run="$1"
prefix="$2"
flash="$3"
plvtool="$4"
work="$5"

source "$(dirname "$0")/comport_peer.sh"
# On a COM port: with the modem-line stand-in that a pseudo-terminal needs.
flash_on_com() { "$wine_run" --serial "$flash" "$@" 2>&1 | tr -d '\r'; }

# Help and version on standard output, also through a pipe with no console window (Qt's own would
# go to a message box there), in Windows' words.
out="$("$wine_run" "$flash" --version | tr -d '\r')" || fail "--version failed"
grep -q '^vostrel-flash [0-9]' <<<"$out" || fail "--version said: $out"
out="$("$wine_run" "$flash" --help | tr -d '\r')" || fail "--help failed"
grep -q 'such as COM5' <<<"$out" || fail "--help names no Windows port: $out"
! grep -q 'SIGTERM\|/dev/' <<<"$out" || fail "--help speaks of POSIX: $out"

# A firmware file of two blocks, made with the Windows plvtool.
printf '%s\r\n' ':10000000000102030405060708090A0B0C0D0E0F78' ':100080000000000000000000000000000000000070' \
  ':00000001FF' >"$work/firmware.hex"
"$wine_run" "$plvtool" encode "$work/firmware.hex" "$work/firmware.plv" >/dev/null ||
  fail "plvtool.exe could not encode the firmware"

start_peer line
line_pid="$peer_pid"
link_com5 "$work/line"
status=0
out="$(flash_on_com --file "$work/firmware.plv" COM5)" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status (expected 1): $out"
grep -q 'no answer to the probe or the wake-up' <<<"$out" || fail "no such reason in: $out"
received="$(od -An -c "$work/line.received" | tr -s ' ' | head -c 40)"
cmp -s -n 4 "$work/line.received" <(printf '$#\r\n') ||
  fail "the line did not start with the probe: $received"
grep -q 'TE' "$work/line.received" || fail "no wake-up (\"TE\") on the line: $received"
# A port that does not exist.
rm -f "$prefix/dosdevices/com42"
status=0
out="$(flash_on_com --file "$work/firmware.plv" COM42)" || status=$?
[ "$status" -eq 1 ] || fail "COM42: exit status $status (expected 1): $out"
grep -q 'no such device: COM42 does not exist' <<<"$out" || fail "COM42: $out"

# COM5 opens again: the run above closed it.
status=0
out="$(flash_on_com --file "$work/firmware.plv" COM5)" || status=$?
[ "$(grep -c '\$#' "$work/line.received")" -ge 2 ] || fail "COM5 did not open again: $out"

echo "vostrel-flash.exe under wine: probe on the line, ended as its help says, port closed; not found"
