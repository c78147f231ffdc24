# Sourced after comport_peer.sh (launch_device) by the scripts that run a Windows program which asks for simulated
# devices itself (RemoteDevice, tests/support/remotedevice.h): serve_devices DEVSIM DIR, run in the
# background, starts the native vostrel-devsim for every request the program puts into DIR, with
# the COM port it names as the lasting link of the device's adapter (--link).
#   DIR/request-N  written by the program (whole, by a rename): the port (COM5 ... COM8) on the
#                  first line, vostrel-devsim's options one per line after it
#   DIR/ready-N    the device's pseudo-terminal, once the port leads to it; "error: ..." when it
#                  could not start
#   DIR/image-N.bin, DIR/device-N.log
#                  the image the device received (written whole when a transfer finishes) and its
#                  report
#   DIR/stop-N     written by the program: the device is stopped (SIGTERM)
#   DIR/ended-N    the device's exit status, once it has ended (its image is written by then)
# The service ends, and stops the devices still running, on SIGTERM.

serve_devices() {
  local devsim="$1" dir="$2"
  local -A running
  local request n status lines
  trap 'for n in "${!running[@]}"; do kill "${running[$n]}" 2>/dev/null; done; wait; exit 0' TERM
  mkdir -p "$dir"
  # publish NAME TEXT: DIR/NAME appears whole.
  publish() { printf '%s\n' "$2" >"$dir/$1.tmp" && mv "$dir/$1.tmp" "$dir/$1"; }
  while :; do
    for request in "$dir"/request-*; do
      [ -f "$request" ] || continue
      [ "${request%.tmp}" = "$request" ] || continue
      n="${request##*/request-}"
      mapfile -t lines <"$request"
      rm -f "$request"
      if launch_device "$devsim" "${lines[0]#COM}" "$dir/image-$n.bin" "$dir/device-$n.log" \
        "${lines[@]:1}"; then
        running[$n]=$device_pid
        publish "ready-$n" "$(readlink "$prefix/${lines[0],,}-line")"
      else
        [ -z "$device_pid" ] || kill "$device_pid" 2>/dev/null || true
        publish "ready-$n" "error: $(cat "$dir/device-$n.log")"
      fi
    done
    for n in "${!running[@]}"; do
      if [ -e "$dir/stop-$n" ]; then
        rm -f "$dir/stop-$n"
        kill "${running[$n]}" 2>/dev/null || true
      fi
      kill -0 "${running[$n]}" 2>/dev/null && continue
      status=0
      wait "${running[$n]}" || status=$?
      unset "running[$n]"
      publish "ended-$n" "$status"
    done
    sleep 0.02
  done
}
