#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building, testing and running the
# system, then configures and builds into ./build. Sourced by run.sh and test.sh.
set -euo pipefail

PACKAGES=(
  cmake g++ make ninja-build lld pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-serialport-dev libqt6serialport6
  qt6-qpa-plugins libgl-dev qt6-translations-l10n qt6-base-private-dev
  libzip-dev libxlsxwriter-dev
  xvfb xauth imagemagick fonts-dejavu-core
  sqlite3 libsqlite3-dev clang-format libpq-dev
  postgresql libqt6sql6-psql
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Packages are missing and this is not root: run as root once, or install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELTRAS_BUILD:-$ROOT/build}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a clone in another folder reuses the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR=1
# VELTRAS_CMAKE_ARGS: further configuration (test.sh turns warnings into errors; a
# sanitizer build sets -DVELTRAS_SANITIZE=address or thread with its own VELTRAS_BUILD).
# shellcheck disable=SC2086
GEN=()
[ -f "$BUILD/CMakeCache.txt" ] || GEN=(-G Ninja)
cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELTRAS_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
