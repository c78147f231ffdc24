#!/usr/bin/env bash
# Whole updates by vostrel-flash.exe under wine: COM5 to COM8 lead to pseudo-terminals with the
# native simulated device behind them, and every image is checked byte for byte on the device's
# side against the data the firmware file was made from (by srec_cat, not the program's code).
#   - one device, from a .plv made by plvtool.exe, its line traced (--trace);
#   - a rack of four ports: one plain device, one whose line is noisy (garbage in front of an ACK,
#     a block rejected three times), one that loses an ACK, one that sits in its bootloader after
#     a broken update; the traceability log has a line with the image's SHA-256 for each;
#   - Ctrl-C in the middle of a transfer (wine hands SIGINT to the program as Ctrl-C): CAN CAN on
#     the line, the device "waits in its bootloader", exit status 130; the second run finds the
#     device there and finishes the update.
#   - --check on a device whose application runs and on one in its bootloader;
# Stands aside (77) under a wine that carries no update (wine 8), except in CI.
#   flash_update_under_wine.sh WINE_RUN WINE_PREFIX FLASH_EXE PLVTOOL_EXE DEVSIM WORK_DIR
set -euo pipefail
wine_run="$1"
prefix="$2"
flash="$3"
plvtool="$4"
devsim="$5"
work="$6"

source "$(dirname "$0")/comport_peer.sh"
needs_whole_updates "$wine_run"

# Most devices here answer at once on an unpaced line: an answer counts from the moment the block
# is written (paced: flash_paced, with the product's minimum, a block's time on the wire).
flash() { "$wine_run" --serial "$flash" --minimum-answer-ms 0 "$@" 2>&1 | tr -d '\r'; }
flash_paced() { "$wine_run" --serial "$flash" "$@" 2>&1 | tr -d '\r'; }

# 24 blocks: past the first few, quick on an unpaced line.
make_firmware fw 24
"$wine_run" "$plvtool" encode "$work/fw.hex" "$work/fw.plv" >/dev/null ||
  fail "plvtool.exe could not encode the firmware"

# One device.
start_device "$devsim" 5 one
status=0
out="$(flash --file "$work/fw.plv" --trace "$work/trace.jsonl" COM5)" || status=$?
[ "$status" -eq 0 ] || fail "one device: exit status $status: $out"
grep -q '^COM5: updated in ' <<<"$out" || fail "one device: $out"
same_image one "$work/fw.image"
# The trace: the port opened, the probe written, the outcome.
for record in '"port":"COM5","event":"opened"' '"dir":"tx","hex":"24230d0a"' \
  '"event":"finished","updated":true'; do
  grep -q "$record" "$work/trace.jsonl" || fail "trace: no $record: $(cat "$work/trace.jsonl")"
done

# What answers on each port, restarting nothing.
start_device "$devsim" 5 application
start_device "$devsim" 6 waiting --bootloader
status=0
out="$(flash --check COM5 COM6)" || status=$?
[ "$status" -eq 0 ] || fail "check: exit status $status: $out"
grep -q '^COM5: answers (its application runs)' <<<"$out" || fail "check: $out"
grep -q '^COM6: in its bootloader (asks for firmware)' <<<"$out" || fail "check: $out"
stop_device application
stop_device waiting

# A rack of four, with the faults of a real line.
start_device "$devsim" 5 plain
start_device "$devsim" 6 noisy --garbage-at 4 --nak-block 2 --nak-count 3
start_device "$devsim" 7 lostack --lose-ack 5
start_device "$devsim" 8 bootloader --bootloader
status=0
out="$(flash --file "$work/fw.plv" --log "$work/updates.jsonl" COM5 COM6 COM7 COM8)" || status=$?
[ "$status" -eq 0 ] || fail "rack: exit status $status: $out"
grep -q '^Summary: 4 of 4 updated' <<<"$out" || fail "rack: $out"
grep -q '^COM6: the device rejected block 2, trying again (2 of 10)$' <<<"$out" ||
  fail "rack: the rejected block was not said: $out"
# Block 5's ACK lost: the bootloader, without the next block, asks for it again.
grep -q '^COM7: the device rejected block 5, trying again (2 of 10)$' <<<"$out" ||
  fail "rack: the lost acknowledgement was not said: $out"
for name in plain noisy lostack bootloader; do same_image "$name" "$work/fw.image"; done
grep -q 'probes 0$' "$work/bootloader.log" || fail "rack: the device in its bootloader was probed"
sha="$(sha256sum "$work/fw.image" | cut -d' ' -f1)"
[ "$(grep -c "\"sha256\":\"$sha\",\"result\":\"updated\"" \
  "$work/updates.jsonl")" -eq 4 ] || fail "rack: the log: $(cat "$work/updates.jsonl")"

# Peers that only send noise (random bytes, a flood of ACKs from the first block on) behind COM
# ports are never taken for updated devices, at the product's minimum answer time.
start_device "$devsim" 5 random --noise random
start_device "$devsim" 6 flood --noise ack-flood
status=0
out="$(flash_paced --file "$work/fw.plv" COM5 COM6)" || status=$?
[ "$status" -eq 1 ] || fail "noise: exit status $status: $out"
grep -q '^Summary: 0 of 2 updated' <<<"$out" || fail "noise: $out"
stop_device random
stop_device flood

# Ctrl-C in the middle of a transfer that takes seconds (160 blocks, paced like the real line),
# then a second run on the same device.
make_firmware long 160
start_device "$devsim" 5 kept --keep --baud 115200 --latency 1
"$wine_run" --serial "$flash" --file "$work/long.hex" COM5 >"$work/interrupted.out" 2>&1 &
runner=$!
for _ in $(seq 600); do
  grep -q '^COM5: 10 %' "$work/interrupted.out" && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.05
done
grep -q '^COM5: 10 %' "$work/interrupted.out" ||
  fail "Ctrl-C: the transfer did not get under way: $(tr -d '\r' <"$work/interrupted.out")"
# The Windows program is wine-run's child: wine turns SIGINT into the console's Ctrl-C.
kill -INT "$(pgrep -P "$runner")"
status=0
wait "$runner" || status=$?
out="$(tr -d '\r' <"$work/interrupted.out")"
[ "$status" -eq 130 ] || fail "Ctrl-C: exit status $status: $out"
grep -q '^COM5  incomplete .*the device waits in its bootloader: run vostrel-flash again' <<<"$out" ||
  fail "Ctrl-C: $out"
grep -q 'transfer 1 ended: cancelled by the updater, waiting in the bootloader' "$work/kept.log" ||
  fail "Ctrl-C: no CAN CAN on the line: $(cat "$work/kept.log")"
# The second run finds the device in its bootloader (it answers no probe) and wakes it.
status=0
out="$(flash_paced --file "$work/long.hex" COM5)" || status=$?
[ "$status" -eq 0 ] || fail "second run: exit status $status: $out"
grep -q '^COM5: updated in ' <<<"$out" || fail "second run: $out"
stop_device kept
same_image kept "$work/long.image"
grep -q 'transfer 2 ended: finished' "$work/kept.log" ||
  fail "second run: $(cat "$work/kept.log")"

echo "vostrel-flash.exe under wine: one device (traced), a check of two, a rack of four with faults, Ctrl-C and a second run updated with the exact image; peers of noise never updated"
