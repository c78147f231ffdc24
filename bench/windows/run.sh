#!/usr/bin/env bash
# The transfer and the whole update as Windows programs under wine 10 and as Linux programs, in the
# same run, against the same native simulated device (vostrel-devsim at 115200 baud 8N1, 1 ms and
# 16 ms answer latency) behind COM5 of the Windows build's wine prefix, whose link the Linux
# programs open as their port: what the Windows serial path costs per block, and how much of it is
# wine's. Runs alternate between the systems so that the machine's load falls on both alike; every
# image is checked on the device's side (its SHA-256 against the one the program sent).
#   bench/windows/run.sh BUILD BUILD_MINGW [rounds, 3]
# BUILD: a Linux build (vostrel-devsim, bench_transfer, bench_e2e); BUILD_MINGW: the mingw build
# of the same sources (wine-run, bench_transfer.exe, bench_e2e.exe) with wine 10.
set -euo pipefail
build="$(cd "$1" && pwd)"
mingw="$(cd "$2" && pwd)"
rounds="${3:-3}"
wine_run="$mingw/wine-run"
prefix="$mingw/wine-prefix"
line="$prefix/com5-line"

fail() { echo "FAIL: $*" >&2; exit 1; }
for program in "$build/bin/vostrel-devsim" "$build/bin/bench_transfer" "$build/bin/bench_e2e" \
  "$mingw/bin/bench_transfer.exe" "$mingw/bin/bench_e2e.exe" "$wine_run"; do
  [ -x "$program" ] || fail "$program is missing (build both presets' benchmarks first)"
done
reason="$("$wine_run" --whole-updates)" || fail "$reason"

work="$(mktemp -d)"
started=""
device=""
finish() {
  [ -n "$device" ] && kill "$device" 2>/dev/null
  ln -sfn /dev/null "$line" 2>/dev/null || true
  [ -n "$started" ] && "$wine_run" --stop-prefix
  rm -rf "$work"
}
trap finish EXIT
if [ ! -f "$prefix/system.reg" ]; then
  "$wine_run" --start-prefix
  started=yes
fi

# measure SYSTEM LATENCY DEVSIM-OPTIONS -- PROGRAM...: one run against a fresh device behind COM5.
measure() {
  local system="$1" latency="$2" options=() out status=0
  shift 2
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  rm -f "$line" "$work/image.bin"
  "$build/bin/vostrel-devsim" --baud 115200 --latency "$latency" --out "$work/image.bin" \
    --link "$line" --timeout 120 "${options[@]}" >"$work/device.log" 2>&1 &
  device=$!
  for _ in $(seq 100); do [ -L "$line" ] && break; sleep 0.02; done
  out="$("$@" 2>&1 | tr -d '\r')" || status=$?
  wait "$device" || true
  device=""
  [ "$status" -eq 0 ] || fail "$system: $* ended with $status: $out"
  local sha
  sha="$(sed -n 's/.*sha256 \([0-9a-f]*\).*/\1/p' <<<"$out")"
  [ -n "$sha" ] && [ "$sha" = "$(sha256sum "$work/image.bin" | cut -d' ' -f1)" ] ||
    fail "$system: the device did not receive the image: $out $(cat "$work/device.log")"
  grep -v '^sha256\|^demo image\|^run \|QStandardPaths' <<<"$out" |
    sed "s|^1 |$round |; s|^|$(printf '%-8s' "$system") |; s| sha256 [0-9a-f]*||;
      s|-> $line|-> port|; s|-> COM5|-> port|"
}

echo "transfer: 512 blocks from the bootloader's \"C\" to the acknowledged end"
for round in $(seq "$rounds"); do
  echo "round $round"
  for latency in 1 16; do
    for path in raw qt ours; do
      measure linux "$latency" --bootloader -- "$build/bin/bench_transfer" port "$line" "$path" \
        "$latency"
      measure windows "$latency" --bootloader -- "$wine_run" --serial \
        "$mingw/bin/bench_transfer.exe" port COM5 "$path" "$latency"
    done
  done
done
echo
echo "whole update: click to \"Update completed !\", demo image (384 blocks)"
echo "         run  latency    download   measured   original  measured/orig.      floor measured/floor"
for round in $(seq "$rounds"); do
  for latency in 1 16; do
    measure linux "$latency" -- "$build/bin/bench_e2e" update-port "$line" "$latency"
    measure windows "$latency" -- "$wine_run" --serial "$mingw/bin/bench_e2e.exe" update-port \
      COM5 "$latency"
  done
done
