# Sourced by scripts/test and scripts/demo: runs one of the project's commands in a fresh,
# minimal Debian root of another release (debootstrap), as a new user of that release would meet
# the project, without touching this machine's own system.
#
#   vostrel_in_release RELEASE COMMAND [ARGUMENT...]
#
# The root is made with `debootstrap --variant=minbase` in a folder outside the repository,
# VOSTREL_RELEASE_CACHE (/var/cache/vostrel-release by default)/RELEASE/root, kept between runs and
# made again when it is older than a week (RELEASE/made holds when). The command runs there as
# root, in the project's own folder, which is bound into the root at the same path, with the build
# folder named after the release ($VOSTREL_BUILD_DIR-RELEASE, build-trixie/), and installs what
# it needs there with the scripts' own package step.
#
# Everything runs in a mount namespace of its own: the root is a mount point of its own, with
# /proc, /sys and /dev (its pseudo-terminals and shared memory) bound in, a fresh /tmp, and the
# project. A trap unmounts all of it when the command ends, fails or is interrupted (and the
# kernel drops whatever is left when the namespace's last process ends); nothing is ever deleted
# while anything is mounted under the folder (findmnt is asked first). Needs root.
# VOSTREL_DEBIAN_MIRROR names the mirror debootstrap takes (its own default otherwise).

VOSTREL_RELEASE_CACHE="${VOSTREL_RELEASE_CACHE:-/var/cache/vostrel-release}"
# How old a root may be, in days, before it is made again.
VOSTREL_RELEASE_MAX_AGE_DAYS=7

vostrel_release_fail() {
  echo "release root: $*" >&2
  exit 1
}

# vostrel_mounts_under DIR: prints every mount point at DIR or under it (as this namespace sees
# them); nothing when there is none.
vostrel_mounts_under() {
  local dir="$1"
  findmnt -rn -o TARGET | awk -v d="$dir" '$0 == d || index($0, d "/") == 1'
}

# vostrel_remove_tree DIR: removes DIR, a folder these scripts made, unless something is mounted
# at it or under it: then nothing is removed and the run stops (a bind of /dev left there would
# take this machine's device nodes with it).
vostrel_remove_tree() {
  local dir="$1"
  [ -e "$dir" ] || return 0
  local mounted
  mounted="$(vostrel_mounts_under "$dir")"
  if [ -n "$mounted" ]; then
    vostrel_release_fail "not removing $dir: still mounted there: $(echo $mounted)"
  fi
  rm -rf --one-file-system "$dir"
}

# vostrel_release_root RELEASE CACHE_DIR: makes sure CACHE_DIR/root is a root of RELEASE younger
# than a week, made anew otherwise.
vostrel_release_root() {
  local release="$1" cache="$2"
  local root="$cache/root" stamp="$cache/made"
  if [ -d "$root" ] && [ -f "$stamp" ] &&
    [ -z "$(find "$stamp" -mtime +$((VOSTREL_RELEASE_MAX_AGE_DAYS - 1)))" ]; then
    echo "release root: $root, made $(cat "$stamp")" >&2
    return 0
  fi
  [ -d "$root" ] && echo "release root: $root is older than a week (or unfinished): made again" >&2
  rm -f "$stamp"
  vostrel_remove_tree "$root"
  vostrel_remove_tree "$root.new"
  vostrel_install_packages debootstrap >&2
  echo "release root: debootstrap $release into $root" >&2
  local mirror=()
  [ -n "${VOSTREL_DEBIAN_MIRROR:-}" ] && mirror=("$VOSTREL_DEBIAN_MIRROR")
  if ! debootstrap --variant=minbase "$release" "$root.new" "${mirror[@]}" \
    >"$cache/debootstrap.log" 2>&1; then
    tail -20 "$cache/debootstrap.log" >&2
    vostrel_release_fail "debootstrap $release failed (the whole log: $cache/debootstrap.log)"
  fi
  # No service starts inside the root when a package is installed there.
  printf '#!/bin/sh\nexit 101\n' >"$root.new/usr/sbin/policy-rc.d"
  chmod 755 "$root.new/usr/sbin/policy-rc.d"
  mv "$root.new" "$root"
  date -u '+%Y-%m-%d %H:%M UTC' >"$stamp"
}

# vostrel_in_release RELEASE COMMAND [ARGUMENT...]: see the top of this file.
vostrel_in_release() {
  local release="$1"
  shift
  [[ " ${VOSTREL_RELEASES[*]} " =~ " $release " ]] ||
    vostrel_release_fail "no release '$release': these scripts know ${VOSTREL_RELEASES[*]} ($(vostrel_supported_releases))"
  [ "$(id -u)" -eq 0 ] || vostrel_release_fail "needs root (debootstrap, chroot and mounts): sudo $0 --release $release ..."
  case "$VOSTREL_RELEASE_CACHE" in
  /*) ;;
  *) vostrel_release_fail "VOSTREL_RELEASE_CACHE must be an absolute path" ;;
  esac
  case "$VOSTREL_RELEASE_CACHE/" in
  "$ROOT"/*) vostrel_release_fail "VOSTREL_RELEASE_CACHE ($VOSTREL_RELEASE_CACHE) lies inside the repository" ;;
  esac
  local cache="$VOSTREL_RELEASE_CACHE/$release"
  mkdir -p "$cache"
  # One run at a time in one root: a second waits.
  exec 8>"$cache/lock"
  if ! flock -n 8; then
    echo "release root: waiting for the other run in $cache" >&2
    flock 8
  fi
  vostrel_release_root "$release" "$cache"
  local status=0
  unshare --mount --propagation private -- \
    bash "$ROOT/scripts/lib/release.sh" --inside "$release" "$cache/root" "$ROOT" \
    "$VOSTREL_BUILD_DIR-$release" "$@" || status=$?
  # The namespace has ended, and its mounts with it: none may be seen here either.
  local left
  left="$(vostrel_mounts_under "$cache/root")"
  [ -z "$left" ] || echo "release root: WARNING: still mounted under $cache/root: $(echo $left)" >&2
  return "$status"
}

# Inside the mount namespace: mounts, runs the command in the root, unmounts.
#   release.sh --inside RELEASE ROOT PROJECT BUILD_DIR COMMAND [ARGUMENT...]
# The root that vostrel_release_inside has mounted, for its trap.
VOSTREL_MOUNTED_ROOT=""

vostrel_release_unmount() {
  local root="$VOSTREL_MOUNTED_ROOT"
  [ -n "$root" ] || return 0
  # Programs that the command left running in the root keep its mounts busy: they end first.
  local link pid
  for link in /proc/[0-9]*/root; do
    pid="${link#/proc/}"
    pid="${pid%/root}"
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null
  done
  if [ -n "$(vostrel_mounts_under "$root")" ]; then
    umount -R "$root" 2>/dev/null || { sleep 1; umount -R "$root" 2>/dev/null; } ||
      umount -R -l "$root"
  fi
  local left
  left="$(vostrel_mounts_under "$root")"
  [ -z "$left" ] || echo "release root: WARNING: could not unmount $(echo $left)" >&2
}

vostrel_release_inside() {
  local release="$1" root="$2" project="$3" build="$4"
  shift 4
  VOSTREL_MOUNTED_ROOT="$root"
  trap vostrel_release_unmount EXIT
  set -e
  # The root a mount point of its own, so that everything under it goes with one unmount.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mkdir -p "$root$project"
  mount --bind "$project" "$root$project"
  # The root's name resolution is this machine's, for apt.
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  set +e
  # The command runs as a child that this shell waits for, so that an interruption (Ctrl-C, or a
  # TERM for this shell alone) reaches the command and the unmounting follows at once.
  chroot "$root" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
    VOSTREL_BUILD_DIR="$build" \
    bash -c 'cd "$1" && shift && exec "$@"' release "$project" "$@" <&0 &
  local child=$!
  trap 'kill -INT "$child" 2>/dev/null; wait "$child"; exit 130' INT
  trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
  wait "$child"
}

if [ "${1:-}" = "--inside" ]; then
  shift
  source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
  vostrel_release_inside "$@"
fi
