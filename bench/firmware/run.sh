#!/usr/bin/env bash
# Firmware image benchmark: plvtool image on the largest .plv and .hex, and srec_cat on the same
# .hex, as whole processes (hyperfine), then the loader's own time in process.
# Usage: bench/firmware/run.sh [BUILD]   (BUILD has plvtool and bench_firmware built; default:
# VOSTREL_BUILD_DIR, else build/)
set -euo pipefail
BUILD="$(cd "${1:-${VOSTREL_BUILD_DIR:-$(dirname "$0")/../../build}}" && pwd)"
PLVTOOL="$BUILD/bin/plvtool"
BENCH="$BUILD/bin/bench_firmware"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

"$BENCH" generate "$WORK"
cd "$WORK"
SREC_ARGS=(largest.hex -Intel -fill 0x00 0 "(" -max-addr largest.hex -Intel ")"
  -fill 0xFF 0 "(" -max-addr largest.hex -Intel -round-up 128 ")" -o srec.bin -Binary)

# The three must build the same image before their times mean anything.
"$PLVTOOL" image largest.plv plv.bin >/dev/null
"$PLVTOOL" image largest.hex hex.bin >/dev/null
srec_cat "${SREC_ARGS[@]}"
cmp plv.bin hex.bin && cmp hex.bin srec.bin

hyperfine --warmup 5 --runs 100 -N --export-json times.json \
  -n "plvtool image largest.plv" "$PLVTOOL image largest.plv plv.bin" \
  -n "plvtool image largest.hex" "$PLVTOOL image largest.hex hex.bin" \
  -n "srec_cat largest.hex" "srec_cat ${SREC_ARGS[*]}"

python3 - <<'PY'
import json
r = {x["command"]: x for x in json.load(open("times.json"))["results"]}
med = {k: sorted(v["times"])[len(v["times"]) // 2] * 1000 for k, v in r.items()}
s = med["srec_cat largest.hex"]
for k, v in med.items():
    print(f"{k:28s} median {v:7.2f} ms   ratio to srec_cat {v / s:5.2f}")
PY
"$BENCH" measure "$WORK" 200
