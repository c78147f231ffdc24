#!/usr/bin/env bash
# A Qt Test program under wine on COM5: the prefix's com5 links to a pseudo-terminal whose other
# side a native peer copies into a file, which the test program reads as the line (its Windows
# path in VOSTREL_TEST_LINE).
#   qtest_on_com5.sh WINE_RUN WINE_PREFIX TEST_EXE WORK_DIR
set -euo pipefail
wine_run="$1"
prefix="$2"
test_exe="$3"
work="$4"
source "$(dirname "$0")/comport_peer.sh"

start_peer line
link_com5 "$work/line"
VOSTREL_TEST_LINE="Z:$(sed 's|/|\\|g' <<<"$work/line.received")" "$wine_run" --serial --qtest "$test_exe"
