#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
"$ROOT/scripts/setup.sh"
BUILD="${VELTRAS_BUILD:-$ROOT/build}"
cd "$BUILD"
ctest -j2 --output-on-failure --timeout 600 "$@"
