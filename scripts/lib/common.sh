# Shared by the scripts in scripts/: installs the Debian packages the project needs (only those
# that are missing) and configures/builds a CMake build folder incrementally.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# The build folder of every script: build/ unless VOSTREL_BUILD_DIR names another one.
VOSTREL_BUILD_DIR="${VOSTREL_BUILD_DIR:-$ROOT/build}"

# What building and running the program and its demo needs on Debian 12.
VOSTREL_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev
  fonts-liberation
)
# What the tests and the package add: their peers (rx, srec_cat, socat), the Windows cross
# compiler (posix threads, as Qt for mingw), windres, wine64 to run the Windows programs and tests,
# makensis for the Windows installer, clang with libFuzzer for the fuzz targets of CI, and
# Debian's packaging tools and validators.
VOSTREL_TEST_PACKAGES=(
  socat lrzsz srecord
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis
  clang libclang-rt-14-dev
  dpkg-dev file lintian desktop-file-utils appstream man-db
  ccache
)
# Everything the program, its tests, its tools and its benchmarks need.
VOSTREL_PACKAGES=("${VOSTREL_BUILD_PACKAGES[@]}" "${VOSTREL_TEST_PACKAGES[@]}")

# vostrel_install_packages [PACKAGE...]: installs those of the packages that are missing
# (default: VOSTREL_PACKAGES).
vostrel_install_packages() {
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
