#!/usr/bin/env bash
# A Qt Test program under wine that asks for the simulated devices behind its COM ports itself
# (RemoteDevice): the native vostrel-devsim is started for each request (device_service.sh), the
# requests' folder given to the program as a Windows path in VOSTREL_TEST_DEVICES.
# Stands aside (77) under a wine that carries no update (wine 8), except in CI.
#   qtest_with_devices.sh WINE_RUN WINE_PREFIX TEST_EXE DEVSIM WORK_DIR [TEST ARGUMENT...]
set -euo pipefail
wine_run="$1"
prefix="$2"
test_exe="$3"
devsim="$4"
work="$5"
shift 5
source "$(dirname "$0")/comport_peer.sh"
source "$(dirname "$0")/device_service.sh"
needs_whole_updates "$wine_run"

serve_devices "$devsim" "$work/devices" &
peers+=("$!")
VOSTREL_TEST_DEVICES="Z:$(sed 's|/|\\|g' <<<"$work/devices")" \
  "$wine_run" --serial --qtest "$test_exe" "$@"
