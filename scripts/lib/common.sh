# Shared by the scripts in scripts/: installs the Debian packages the project needs (only those
# that are missing) and configures/builds a CMake build folder incrementally.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# The build folder of every script: build/ unless VOSTREL_BUILD_DIR names another one.
VOSTREL_BUILD_DIR="${VOSTREL_BUILD_DIR:-$ROOT/build}"

# The releases whose Debian packages these scripts install, by codename, and their names for
# people. Every name below exists on each of them (libclang-rt-dev follows the release's own
# clang: 14 on Debian 12, 19 on Debian 13).
VOSTREL_RELEASES=(bookworm trixie)
VOSTREL_RELEASE_TITLES=("Debian 12 (bookworm)" "Debian 13 (trixie)")

# What building and running the program and its demo needs.
VOSTREL_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev
  fonts-liberation
)
# What the tests and the package add: their peers (rx, srec_cat, socat), the Windows cross
# compiler (posix threads, as Qt for mingw), windres, wine64 to run the Windows programs and tests,
# makensis for the Windows installer, clang with libFuzzer for the fuzz targets of CI, clang-format
# and clang-tidy (the house style and checks), and Debian's packaging tools and validators.
VOSTREL_TEST_PACKAGES=(
  socat lrzsz srecord
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis
  clang libclang-rt-dev clang-format clang-tidy
  dpkg-dev file lintian desktop-file-utils appstream man-db
  ccache
)
# Everything the program, its tests, its tools and its benchmarks need.
VOSTREL_PACKAGES=("${VOSTREL_BUILD_PACKAGES[@]}" "${VOSTREL_TEST_PACKAGES[@]}")

# vostrel_release [OS_RELEASE_FILE]: prints the codename of the release this machine runs, read
# from /etc/os-release, when it is one of VOSTREL_RELEASES; prints nothing otherwise.
vostrel_release() {
  local file="${1:-/etc/os-release}"
  [ -r "$file" ] || return 0
  local id version
  id="$(. "$file" && echo "${ID:-}")"
  version="$(. "$file" && echo "${VERSION_ID:-}")"
  case "$id:$version" in
    debian:12) echo bookworm ;;
    debian:13) echo trixie ;;
  esac
}

# vostrel_supported_releases: the releases these scripts know, for messages.
vostrel_supported_releases() {
  local IFS=,
  echo "${VOSTREL_RELEASE_TITLES[*]}" | sed 's/,/ and /g'
}

# vostrel_install_packages [PACKAGE...]: installs those of the packages that are missing
# (default: VOSTREL_PACKAGES). On a release that these scripts do not know, nothing is installed:
# the missing packages are named with the supported releases, and the script stops, unless
# VOSTREL_PACKAGE_RELEASE names the known release whose package names to install (a derivative,
# such as Ubuntu 24.04, which has Debian 12's Qt 6.4) or VOSTREL_NO_INSTALL=1 says that what is
# needed is installed by other means.
vostrel_install_packages() {
  [ "${VOSTREL_NO_INSTALL:-}" = 1 ] && return 0
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${VOSTREL_PACKAGES[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local release="${VOSTREL_PACKAGE_RELEASE:-$(vostrel_release)}"
  if [[ ! " ${VOSTREL_RELEASES[*]} " =~ " $release " ]]; then
    local this
    this="$( (. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}") || true)"
    {
      echo "This is ${this:-a system without /etc/os-release}, which these scripts do not know:"
      echo "they install the Debian packages of $(vostrel_supported_releases) only."
      echo "Missing here: ${missing[*]}"
      echo "Install those (or your system's equivalents) yourself and run again with"
      echo "VOSTREL_NO_INSTALL=1, or set VOSTREL_PACKAGE_RELEASE=bookworm or trixie to install"
      echo "that release's package names with apt-get (see the README's supported systems)."
    } >&2
    return 1
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# vostrel_build DIR PRESET [cmake options...]: configures DIR with the configure preset PRESET of
# CMakePresets.json, where the build settings live (every run, cheaply, so folders added since the
# last configure are picked up), then builds incrementally; only the targets named in
# VOSTREL_TARGETS when it is set, else everything. The configure output is shown when it fails.
vostrel_build() {
  local dir="$1" preset="$2"; shift 2
  local log
  log="$(mktemp)"
  local args=(--preset "$preset" -B "$dir" "$@")
  # Rebuilds of other folders and worktrees (sanitizer build, CI's fresh clone) reuse compiled
  # objects through ccache when it is there.
  command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  if ! (cd "$ROOT" && cmake "${args[@]}") >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "Configuring $dir failed." >&2
    return 1
  fi
  rm -f "$log"
  local targets=()
  local t
  for t in ${VOSTREL_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}
