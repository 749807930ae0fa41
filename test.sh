#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
export VELTRAS_CMAKE_ARGS="-DVELTRAS_WERROR=ON ${VELTRAS_CMAKE_ARGS:-}"
"$ROOT/scripts/setup.sh"
# The C++ files of the change must be formatted as .clang-format says.
"$ROOT/scripts/checkformat.sh"
BUILD="${VELTRAS_BUILD:-$ROOT/build}"
cd "$BUILD"
ctest -j2 --output-on-failure --timeout 600 "$@"
