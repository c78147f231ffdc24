#!/usr/bin/env bash
# The package check removes only what its own installation added: another program installs a
# package (a small one made here) while the check installs vostrel-updater, and that package is
# still installed after the check has purged its own. The other package is removed at the end.
#   check_deb_bystander.sh CHECK_DEB PACKAGE.deb
# Needs root, as check_deb.sh; exits 77 (skipped) without, except in CI, where that fails.
set -euo pipefail
check="$1"
deb="$(realpath "$2")"
bystander=vostrel-check-bystander

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  [ -n "${CI:-}" ] && fail "needs root"
  echo "skipped: needs root"
  exit 77
fi
real_apt="$(command -v apt-get)"

work="$(mktemp -d)"
chmod 755 "$work"
added=""
cleanup() {
  local rc=$?
  if [ -n "$added" ]; then
    DEBIAN_FRONTEND=noninteractive "$real_apt" purge -y -q -o DPkg::Lock::Timeout=600 \
      "$bystander" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if dpkg-query -W -f='${Status}' "$bystander" 2>/dev/null | grep -q 'ok installed'; then
  fail "$bystander is installed already (an earlier run?): apt-get purge $bystander"
fi
mkdir -p "$work/pkg/DEBIAN"
cat >"$work/pkg/DEBIAN/control" <<CONTROL
Package: $bystander
Version: 1.0
Architecture: all
Maintainer: Vostrel tests <tests@palvo.invalid>
Description: a package that another program installs while the package check runs
CONTROL
dpkg-deb --build --root-owner-group "$work/pkg" "$work/$bystander.deb" >/dev/null

# apt-get as the check finds it on PATH: just before it installs vostrel-updater, another program
# installs the bystander.
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<WRAPPER
#!/usr/bin/env bash
if [ "\$1" = install ] && [[ "\$*" == *vostrel-updater.deb* ]]; then
  "$real_apt" install -y -q -o DPkg::Lock::Timeout=600 "$work/$bystander.deb" >/dev/null 2>&1
fi
exec "$real_apt" "\$@"
WRAPPER
chmod 755 "$work/bin/apt-get"

added=yes
PATH="$work/bin:$PATH" "$check" "$deb"
dpkg-query -W -f='${Status}' "$bystander" 2>/dev/null | grep -q 'ok installed' ||
  fail "the package check removed $bystander, which another program had installed meanwhile"
echo "the package check left $bystander, installed meanwhile by another program, in place"
