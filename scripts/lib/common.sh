# Shared by the scripts in scripts/: installs the Debian packages the project needs (only those
# that are missing) and configures/builds a CMake build folder incrementally.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Everything the program, its tests, its tools and its benchmarks need on Debian 12.
VOSTREL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev
  fonts-liberation
  socat lrzsz srecord
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  dpkg-dev file lintian desktop-file-utils appstream man-db
  xvfb xauth
)

vostrel_install_packages() {
  local missing=()
  local pkg
  for pkg in "${VOSTREL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# vostrel_build DIR [cmake options...]: configures DIR once, then builds incrementally; only the
# targets named in VOSTREL_TARGETS when it is set, else everything.
vostrel_build() {
  local dir="$1"; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  else
    # Configure again, cheaply, so folders added since the last configure are picked up.
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
  fi
  local targets=()
  local t
  for t in ${VOSTREL_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}
