#!/usr/bin/env bash
# Builds winprobe.exe (the program's Windows-only code: the registry port source and the profile
# folder) with mingw-w64 and runs it under wine in a fresh, throw-away prefix, against serial port
# values written into HKLM\HARDWARE\DEVICEMAP\SERIALCOMM with `wine reg`.
#   run_winprobe.sh SOURCE_ROOT WORK_DIR
# Exits 77 (skipped) when mingw-w64 or wine is missing, except in CI, where that is a failure.
set -euo pipefail
root="$1"
work="$2"

fail() { echo "FAIL: $*" >&2; exit 1; }
cxx="$(command -v x86_64-w64-mingw32-g++ || true)"
wine="$(command -v wine || true)"
if [ -z "$cxx" ] || [ -z "$wine" ] || ! command -v wineserver >/dev/null; then
  msg="x86_64-w64-mingw32-g++ or wine is missing (scripts/test installs g++-mingw-w64-x86-64, wine and wine64)"
  [ -n "${CI:-}" ] && fail "$msg"
  echo "skipped: $msg"
  exit 77
fi

mkdir -p "$work"
exe="$work/winprobe.exe"
# Static runtime libraries, so that wine finds every DLL the program needs in its own system.
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -I"$root/src" \
  -static -static-libgcc -static-libstdc++ \
  "$root/tests/windows/winprobe.cpp" \
  "$root/src/serial/portsource_windows.cpp" "$root/src/serial/registryportname.cpp" \
  "$root/src/app/userprofile_windows.cpp" \
  -ladvapi32 -lshell32 -o "$exe"

source "$(dirname "$0")/throwaway_prefix.sh"
throwaway_prefix "$work"

# HKLM\HARDWARE is volatile: it lives as long as the wine server, so the server is started first
# and kept running between the commands below.
wineserver -p
wine wineboot --init >/dev/null 2>&1
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
reg() { wine reg "$@" >/dev/null 2>&1; }
probe() { wine "$exe" 2>/dev/null; }

user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
expected_profile="$(printf 'profile\tC:\\users\\%s\tdirectory' "$(id -un)")"

# The profile folder is created when it is missing.
rm -rf "$user_dir"
out="$(probe)"
[ "$(grep '^profile' <<<"$out")" = "$expected_profile" ] || fail "missing profile folder: $out"
[ -d "$user_dir" ] || fail "the profile folder was not created"

# The key is volatile like its parent, so it is emptied rather than deleted and made anew.
reg delete "$key" /va /f
# The names that drivers give their values: characters 9 to 11 tell the family.
reg add "$key" /v '\Device\Serial0' /t REG_SZ /d COM1 /f
reg add "$key" /v '\Device\Stn0' /t REG_SZ /d COM2 /f
reg add "$key" /v '\Device\VCP0' /t REG_SZ /d COM3 /f
reg add "$key" /v '\Device\Silabser0' /t REG_SZ /d COM4 /f
reg add "$key" /v '\Device\BthModem0' /t REG_SZ /d COM5 /f
reg add "$key" /v '\Device\BthModem1' /t REG_EXPAND_SZ /d COM6 /f
# Not text: the entry carries the error that names the value.
reg add "$key" /v '\Device\VCP1' /t REG_DWORD /d 7 /f
reg add "$key" /v '\Device\Silabser1' /t REG_BINARY /d 434f4d38 /f
# No family: other drivers, a lower-case tag, a name too short to hold a tag.
reg add "$key" /v '\Device\Modem0' /t REG_SZ /d COM9 /f
reg add "$key" /v '\Device\vcp2' /t REG_SZ /d COM10 /f
reg add "$key" /v 'VCP3' /t REG_SZ /d COM11 /f
# Text data is cut at its first NUL.
# (A registry file, since `reg add` cannot write a NUL. In the REGEDIT4 format hex(1) holds ANSI
# bytes, "COM12", NUL, "X", NUL; reg import wants CR LF line ends.)
printf '%s\r\n' 'REGEDIT4' '' \
  '[HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]' \
  '"\\Device\\VCP4"=hex(1):43,4f,4d,31,32,00,58,00' >"$work/serialcomm.reg"
reg import "$(wine winepath -w "$work/serialcomm.reg" 2>/dev/null)"

# The adapters behind the ports, as their drivers enumerate them: an FTDI adapter with serial
# number A6008isP in socket 4 of hub 3 (its port A is COM3); a CP210x adapter enumerated under its
# serial number 0001 (COM4, its name in lower case); a device without a serial number, under a
# name Windows made (COM5); an FTDI adapter no longer present, whose port nothing lists (COM40).
enum='HKLM\SYSTEM\CurrentControlSet\Enum'
reg add "$enum\FTDIBUS\VID_0403+PID_6001+A6008isPA\0000\Device Parameters" /v PortName /t REG_SZ /d COM3 /f
reg add "$enum\USB\VID_0403&PID_6001\A6008isP" /v LocationInformation /t REG_SZ /d 'Port_#0004.Hub_#0003' /f
reg add "$enum\USB\VID_10C4&PID_EA60\0001\Device Parameters" /v PortName /t REG_SZ /d com4 /f
reg add "$enum\USB\VID_10C4&PID_EA60\0001" /v LocationInformation /t REG_SZ /d 'Port_#0001.Hub_#0001' /f
reg add "$enum\USB\VID_2341&PID_0043\5&2a4e9b2f&0&2\Device Parameters" /v PortName /t REG_SZ /d COM5 /f
reg add "$enum\USB\VID_2341&PID_0043\5&2a4e9b2f&0&2" /v LocationInformation /t REG_SZ /d 'Port_#0002.Hub_#0001' /f
reg add "$enum\FTDIBUS\VID_0403+PID_6015+DN05XYZAA\0000\Device Parameters" /v PortName /t REG_SZ /d COM40 /f

expected="$(printf '%s\n' \
  $'port\tbluetooth\tCOM5\t\t\tPort_#0002.Hub_#0001' \
  $'port\tbluetooth\tCOM6\t\t\t' \
  $'port\tcp210x\t\tInvalid data type for \'\\Device\\Silabser1\'\t\t' \
  $'port\tcp210x\tCOM4\t\t0001\tPort_#0001.Hub_#0001' \
  $'port\tftdi\t\tInvalid data type for \'\\Device\\VCP1\'\t\t' \
  $'port\tftdi\tCOM12\t\t\t' \
  $'port\tftdi\tCOM3\t\tA6008isP\tPort_#0004.Hub_#0003' \
  $'port\tnative\tCOM1\t\t\t' \
  $'port\tnative\tCOM2\t\t\t' | LC_ALL=C sort)"
out="$(probe)"
actual="$(grep '^port' <<<"$out" | LC_ALL=C sort)"
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "registry port source (expected < > actual above)"
fi
# No key: no port, and nothing reported.
reg delete "$key" /f
out="$(probe)"
[ -z "$(grep '^port' <<<"$out" || true)" ] || fail "ports listed without the registry key: $out"

echo "winprobe under wine: ports and profile folder as expected"
