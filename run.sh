#!/usr/bin/env bash
# Installs what is missing, builds, prepares a demo program folder in ./demo and starts
# the control centre there.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
"$ROOT/scripts/setup.sh"
BUILD="${VELTRAS_BUILD:-$ROOT/build}"
DEMO="${VELTRAS_DEMO:-$ROOT/demo}"
mkdir -p "$DEMO"
exec "$BUILD/bin/controlcentre" --home "$DEMO" "$@"
