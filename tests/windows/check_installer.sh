#!/usr/bin/env bash
# The Windows installer and the portable .zip as a user meets them, under wine in a throw-away
# prefix: a silent install (/S) for the user, without administrator rights; the programs' folder
# holds exactly the programs and what they load; the Start-menu entry and the entry in the list of
# installed programs; the installed vostrel-flash.exe --version and the installed window started
# offscreen with nothing but the installed DLLs; a silent uninstall that leaves nothing behind.
#   check_installer.sh PACKAGE_DIR QT_DIR WORK_DIR VERSION
# A missing wine or installer is a failure.
set -euo pipefail
packages="$1"
qt="$2"
work="$3"
version="$4"

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v wine >/dev/null && command -v wineserver >/dev/null ||
  fail "wine is missing (scripts/test installs wine and wine64)"
installer="$(ls "$packages"/*.exe 2>/dev/null || true)"
archive="$(ls "$packages"/*.zip 2>/dev/null || true)"
[ -f "$installer" ] || fail "no installer in $packages"
[ -f "$archive" ] || fail "no .zip in $packages"

# The Windows style plugin of this Qt: qmodernwindowsstyle.dll since Qt 6.7, before it
# qwindowsvistastyle.dll.
style=styles/qwindowsvistastyle.dll
[ -f "$qt/plugins/styles/qmodernwindowsstyle.dll" ] && style=styles/qmodernwindowsstyle.dll
# Qt's DLLs and plugins, which the programs' folder holds as this Qt has them.
qt_files=(Qt6Core.dll Qt6Gui.dll Qt6Network.dll Qt6SerialPort.dll Qt6Widgets.dll
  platforms/qwindows.dll "$style" tls/qschannelbackend.dll)
# What the programs' folder holds (the uninstaller besides, once installed).
expected_files="$(printf '%s\n' "${qt_files[@]}" libgcc_s_seh-1.dll libstdc++-6.dll \
  libwinpthread-1.dll plvtool.exe vostrel-flash.exe vostrel-network.dll vostrel-updater.exe |
  LC_ALL=C sort)"
# Where each of Qt's files lies in Qt's folder.
qt_source() {
  case "$1" in
  */*) echo "$qt/plugins/$1" ;;
  *) echo "$qt/bin/$1" ;;
  esac
}

# The .zip: the same files in one folder named after the package.
top="$(basename "$archive" .zip)"
zipped="$(cmake -E tar tf "$archive" | sed -n "s|^$top/||p" | grep -v '/$' | LC_ALL=C sort)"
[ "$zipped" = "$expected_files" ] ||
  fail "the .zip holds: $(echo $zipped) (expected: $(echo $expected_files))"

# Nothing but what was installed: no DLL or plugin folder of the build.
export WINEPATH=""
unset QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH
source "$(dirname "$0")/throwaway_prefix.sh"
throwaway_prefix "$work"
wine wineboot --init >/dev/null 2>&1
wineserver -w

user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
target="$user_dir/AppData/Local/Programs/Vostrel Firmware Updater"
link="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vostrel Firmware Updater.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VostrelFirmwareUpdater'
# Everything of the user's, before the install: but the temporary files (wine's are in Temp), and
# the window's working folder in the profile, which the window killed below had no chance to
# remove (the next run of the window finds it and goes on).
snapshot() {
  (cd "$user_dir" && find . \( -path ./AppData/Local/Temp -o -path ./Temp -o -path ./VostrelData \) \
    -prune -o -print | LC_ALL=C sort)
}
before="$(snapshot)"

wine "$installer" /S >/dev/null 2>&1 || fail "the silent install failed"
wineserver -w
[ -d "$target" ] || fail "nothing installed in the user's programs folder"
installed="$(cd "$target" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$installed" = "$(printf '%s\nUninstall.exe\n' "$expected_files" | LC_ALL=C sort)" ] ||
  fail "installed: $(echo $installed)"
# The DLLs and plugins of the Qt that the build was made with, byte for byte.
for file in "${qt_files[@]}"; do
  cmp -s "$(qt_source "$file")" "$target/$file" ||
    fail "the installed $file is not the one of $qt"
done
[ -f "$link" ] || fail "no Start-menu entry"
wine reg query "$key" /v DisplayName 2>/dev/null | tr -d '\r' | grep -q 'Vostrel Firmware Updater' ||
  fail "no entry in the list of installed programs"
wine reg query "$key" /v UninstallString 2>/dev/null | tr -d '\r' | grep -q 'Uninstall.exe' ||
  fail "the installed programs' entry names no uninstaller"

# The installed programs, with nothing but the installed DLLs and plugins.
out="$(wine "$target/vostrel-flash.exe" --version 2>&1 | tr -d '\r')" ||
  fail "the installed vostrel-flash.exe --version failed: $out"
grep -q "$version" <<<"$out" || fail "vostrel-flash.exe --version said: $out"
out="$(wine "$target/plvtool.exe" --help 2>&1 | tr -d '\r')" ||
  fail "the installed plvtool.exe --help failed: $out"
# The network module, which a program loads at its first download, found beside the programs: a
# download reaches the network (a port nobody listens on) instead of failing to load it.
out="$(wine "$target/vostrel-flash.exe" --url http://127.0.0.1:9/vostrel.plv COM9 2>&1 |
  tr -d '\r' || true)"
grep -q 'Network error' <<<"$out" ||
  fail "the installed vostrel-flash.exe did not download through its network module: $out"
# The window offscreen (the one plugin taken from Qt's folder: offscreen is not installed). It runs
# until it is ended; a missing DLL would end it at once.
# (Wine hands no QT_ variable of Linux to a Windows program: they go into the user's environment.)
loads="$work/window-loads.txt"
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM_PLUGIN_PATH /d "Z:${qt//\//\\}\\plugins\\platforms" \
  /f >/dev/null 2>&1
WINEDEBUG=+loaddll wine "$target/vostrel-updater.exe" 2>"$loads" &
window=$!
sleep 10
kill -0 "$window" 2>/dev/null || fail "the installed window ended at once: $(grep -i 'err\|not found' "$loads" | head)"
grep -q 'Loaded L".*Vostrel Firmware Updater\\\\Qt6Widgets.dll"' "$loads" ||
  fail "the window did not load Qt6Widgets.dll from its folder"
wine taskkill /f /im vostrel-updater.exe >/dev/null 2>&1 || true
wait "$window" || true
wineserver -w

wine "$target/Uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall failed"
# The uninstaller runs on from a copy of itself in the temporary folder: wait for it to end.
wineserver -w
[ ! -e "$target" ] || fail "left behind: $(cd "$target" && find . | head)"
[ ! -e "$link" ] || fail "the Start-menu entry is left behind"
! wine reg query "$key" >/dev/null 2>&1 || fail "the installed programs' entry is left behind"
after="$(snapshot)"
[ "$before" = "$after" ] || fail "the user's folder differs after the uninstall: $(diff <(echo "$before") <(echo "$after") | head -20 | tr "\n" " ")"

echo "installer under wine: installed, ran and uninstalled as expected"
