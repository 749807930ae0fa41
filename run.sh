#!/usr/bin/env bash
# Installs what is missing, builds, and starts a live demo: the crate simulator plays a
# network of three crates on loopback (127.0.0.2:47001, one crate losing
# synchronisation now and then), ./demo is a program folder whose database describes
# that network, and the control centre runs there on Ethernet. The simulator stops when
# the control centre ends.
#
#   VELTRAS_DEMO=DIR       program folder of the demo (default ./demo)
#   VELTRAS_DEMO_KEEP=1    keep an existing demo database (default: made anew each run)
#   VELTRAS_NO_SIM=1       start only the control centre (real crates, see README)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
"$ROOT/scripts/setup.sh"
BUILD="${VELTRAS_BUILD:-$ROOT/build}"
DEMO="${VELTRAS_DEMO:-$ROOT/demo}"
DEMOSRC="$ROOT/tools/cratesim"
mkdir -p "$DEMO/Data"

if [ "${VELTRAS_NO_SIM:-0}" = "1" ]; then
  exec "$BUILD/bin/controlcentre" --home "$DEMO" "$@"
fi

DB="$DEMO/Data/ZidiViz_1.db"
if [ "${VELTRAS_DEMO_KEEP:-0}" != "1" ] || [ ! -f "$DB" ]; then
  rm -f "$DB" "$DB-wal" "$DB-shm"
  cat "$ROOT/db/schema.sql" "$ROOT/db/reference.sql" "$DEMOSRC/demo.sql" | sqlite3 -bail "$DB"
fi

# Ethernet as the interface to the crates (the preferences' page "Система").
SHELL_INI="$DEMO/Shell.ini"
if ! grep -qs '^RadioButton2_Checked=' "$SHELL_INI"; then
  printf '[Preferences]\r\nRadioButton1_Checked=False\r\nRadioButton2_Checked=True\r\n' >>"$SHELL_INI"
fi

# The simulator keeps running on an empty input; it ends on SIGTERM.
"$BUILD/bin/cratesim" "$DEMOSRC/demo.json" </dev/null >"$DEMO/cratesim.log" 2>&1 &
SIM=$!
trap 'kill "$SIM" 2>/dev/null || true; wait "$SIM" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  kill -0 "$SIM" 2>/dev/null || { cat "$DEMO/cratesim.log" >&2; exit 1; }
  grep -q '^network ' "$DEMO/cratesim.log" 2>/dev/null && break
  sleep 0.1
done
echo "Crate simulator: $(head -n 1 "$DEMO/cratesim.log")"

"$BUILD/bin/controlcentre" --home "$DEMO" "$@"
