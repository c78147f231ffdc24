#!/usr/bin/env bash
# Checks a vostrel-updater .deb as a Debian user would meet it:
#   check_deb.sh PACKAGE.deb
# 1. its contents: the programs (a manual page for each) and their network module, the desktop
#    entry, the AppStream metadata, the icon sizes, the copyright file, the udev rule, the
#    dependencies on Debian's Qt packages;
# 2. Debian's validators: lintian (no error), desktop-file-validate, appstreamcli validate --no-net;
# 3. install it with apt on this machine, run the programs (the window offscreen until it has set
#    up its first step), purge it, and check that no file of it is left and no package was added.
#    The purge removes the package and what its own installation added, as apt's record of that
#    transaction names it (/var/log/apt/history.log), and nothing else: a package that anyone
#    installed meanwhile stays.
# Needs root (or sudo without a password) for step 3. Exits 77 (skipped) when a tool is missing,
# except in CI, where that is a failure.
set -euo pipefail
deb="$(realpath "$1")"
name=vostrel-updater
app_id=com.palvo.VostrelUpdater
icon_sizes=(16 22 24 32 48 64 128)

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
  [ -n "${CI:-}" ] && fail "$*"
  echo "skipped: $*"
  exit 77
}
for tool in dpkg-deb lintian desktop-file-validate appstreamcli apt-get flock timeout; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/test installs it)"
done
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || skip "installing the package needs root or sudo without a password"
  sudo="sudo -n"
fi

work="$(mktemp -d)"
installed=""
installed_extra=""
# The packages that apt's install of this package's file added besides it, as apt recorded that
# transaction: the history entry whose command line names the file (in a folder of this run's own).
transaction_added() {
  local history=/var/log/apt/history.log
  [ -r "$history" ] || return 0
  awk -v deb="$work/$name.deb" '
    /^Start-Date:/ { mine = 0 }
    /^Commandline:/ { mine = index($0, deb) > 0 }
    mine && /^Install:/ { sub(/^Install: /, ""); print }
  ' "$history" | sed -e 's/ ([^)]*)//g' -e 's/, /\n/g' | sed 's/:[a-z0-9]*$//' |
    grep -vx "$name" | sort -u | tr '\n' ' ' || true
}
cleanup() {
  local rc=$?
  if [ -n "$installed" ]; then
    echo "removing the package after a failure" >&2
    [ -n "$installed_extra" ] || installed_extra="$(transaction_added)"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$name" $installed_extra \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== contents of $(basename "$deb")"
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#; s#/$##' | grep -v '^$' >"$work/paths"
root="$work/root"
need() { [ -e "$root$1" ] || fail "$1 is not in the package"; }
need /usr/bin/vostrel-updater
need /usr/bin/plvtool
need /usr/lib/vostrel/vostrel-network.so
for program in "$root"/usr/bin/*; do
  need "/usr/share/man/man1/$(basename "$program").1.gz"
done
need "/usr/share/applications/$app_id.desktop"
need "/usr/share/metainfo/$app_id.metainfo.xml"
for size in "${icon_sizes[@]}"; do
  need "/usr/share/icons/hicolor/${size}x${size}/apps/$name.png"
done
need "/usr/share/doc/$name/copyright"
rules="$root/usr/lib/udev/rules.d/60-vostrel-ftdi.rules"
[ -f "$rules" ] || fail "the udev rule is not in the package"
grep -Eq '^SUBSYSTEM=="tty", ATTRS\{idVendor\}=="0403", .*TAG\+="uaccess"' "$rules" ||
  fail "the udev rule does not give FTDI ttys to the seat's user"
grep -Eq 'ATTRS\{idVendor\}=="0403", .*ENV\{ID_MM_DEVICE_IGNORE\}="1"' "$rules" ||
  fail "the udev rule does not keep ModemManager off FTDI adapters"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6; do
  grep -q "$lib" <<<"$depends" || fail "no dependency on $lib: $depends"
done

echo "== validators"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli validate"
# Warnings and notes are shown; an error (or lintian failing) fails the check.
lintian_rc=0
lintian --tag-display-limit 0 --fail-on error "$deb" >"$work/lintian" 2>&1 || lintian_rc=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ $lintian_rc -eq 0 ] || fail "lintian reports errors (exit $lintian_rc)"

echo "== install, run, purge"
# One run at a time on this machine: the package is installed system-wide.
exec 9>/tmp/vostrel-package-check.lock
flock -w 1800 9 || fail "another package check holds /tmp/vostrel-package-check.lock"
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed\|config-files'; then
  echo "note: $name was installed before this check (an earlier run?); purging it first"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$name" >/dev/null
fi
dpkg-query -W -f='${Package}\n' | sort >"$work/packages.before"
# The package's folders that exist already (shared ones such as /usr/share/applications) stay.
while read -r path; do
  [ -d "$path" ] && echo "$path"
done <"$work/paths" >"$work/dirs.before"

installed=yes
cp "$deb" "$work/$name.deb"
chmod 644 "$work/$name.deb"
chmod 755 "$work"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "$work/$name.deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt-get install"
}
installed_extra="$(transaction_added)"
[ -n "$installed_extra" ] && echo "note: apt added $installed_extra"
# Every package that appeared while apt ran is in its record, unless another program installed it
# meanwhile: those are named, and stay.
others="$(comm -13 "$work/packages.before" <(dpkg-query -W -f='${Package}\n' | sort) |
  grep -vx "$name" | grep -vxF -f <(tr ' ' '\n' <<<"$installed_extra" | grep .) | tr '\n' ' ' ||
  true)"
[ -n "$others" ] && echo "note: installed meanwhile by another program, left in place: $others"
dpkg-query -W -f='${Status}' "$name" | grep -q 'install ok installed' || fail "not installed"
for program in /usr/bin/vostrel-updater /usr/bin/plvtool /usr/lib/vostrel/vostrel-network.so; do
  ! ldd "$program" | grep -q 'not found' || fail "$program misses a library: $(ldd "$program")"
done

plvtool --help >"$work/out" || fail "plvtool --help exits $?"
grep -q '^Usage: plvtool' "$work/out" || fail "plvtool --help prints no usage"
man -w plvtool >/dev/null || fail "man does not find plvtool's page"
if grep -qx /usr/bin/vostrel-flash "$work/paths"; then
  vostrel-flash --version >"$work/out" || fail "vostrel-flash --version exits $?"
  grep -q "${VOSTREL_VERSION:-[0-9]}" "$work/out" || fail "vostrel-flash --version: $(cat "$work/out")"
  echo "vostrel-flash --version: $(cat "$work/out")"
  # The network module, loaded at the first download, found where the package put it: a download
  # reaches the network (a port nobody listens on) instead of failing to load it.
  vostrel-flash --url http://127.0.0.1:9/vostrel.plv ttyUSB99 >"$work/out" 2>&1 || true
  grep -q 'Network error' "$work/out" ||
    fail "vostrel-flash did not download through its network module: $(cat "$work/out")"
fi

# The window, offscreen, with a home of its own: on start-up it sets up the working folder in the
# profile folder and shows step 1, then waits for the user. Still running after the wait means it
# got there without a crash or an error that ends it.
home="$work/home"
mkdir -p "$home"
set +e
(cd "$home" && HOME="$home" QT_QPA_PLATFORM=offscreen DISPLAY= WAYLAND_DISPLAY= \
  timeout -s TERM 8 /usr/bin/vostrel-updater >"$work/window.log" 2>&1)
rc=$?
set -e
if [ $rc -ne 124 ]; then
  cat "$work/window.log" >&2
  fail "the window ended by itself (exit $rc) instead of waiting in step 1"
fi
[ -d "$home/VostrelData/UpDate" ] || fail "the window did not set up its working folder"
echo "vostrel-updater ran offscreen to step 1"

$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 \
  "$name" $installed_extra >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt-get purge"
}
installed=""
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -qv 'not-installed'; then
  fail "dpkg still knows $name after the purge"
fi
left=()
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    grep -qxF "$path" "$work/dirs.before" || left+=("$path")
  fi
done <"$work/paths"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
# What was there before is still there, and nothing of this installation's transaction is.
gone="$(comm -23 "$work/packages.before" <(dpkg-query -W -f='${Package}\n' | sort) | tr '\n' ' ')"
[ -z "$gone" ] || fail "packages that were installed before are gone: $gone"
for pkg in $installed_extra; do
  ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' ||
    fail "$pkg, which this installation added, is still installed"
done
echo "$(basename "$deb"): contents, validators, install, run and purge are fine"
