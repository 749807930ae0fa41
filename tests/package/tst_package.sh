#!/usr/bin/env bash
# Makes the packages with CPack from the built tree, checks their control fields and
# contents, unpacks them into a scratch root (dpkg -x) and runs the programs from there:
# velctl, the control centre offscreen in the user's data folder (a fresh database and
# the report template on first start; VELTRAS_HOME as before), and the crate simulator.
set -euo pipefail
BUILD=$1
work=$(mktemp -d)
ccpid=
cleanup() {
  [ -n "$ccpid" ] && kill "$ccpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start=$(date +%s%N)
cpack --config "$BUILD/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
echo "packages made in $((($(date +%s%N) - start) / 1000000)) ms"
deb=$(ls "$work"/out/veltras8_*.deb)
sim=$(ls "$work"/out/veltras8-sim_*.deb)

info=$(dpkg-deb -I "$deb")
echo "$info"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6sql6-sqlite qt6-qpa-plugins qt6-translations-l10n libqt6core6 libqt6widgets6 libxlsxwriter libzip; do
  grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = veltras8 ] || fail "package name"
[ "$(dpkg-deb -f "$sim" Package)" = veltras8-sim ] || fail "simulator package name"

root="$work/root"
dpkg -x "$deb" "$root"
dpkg -x "$sim" "$root"
for f in usr/bin/controlcentre usr/bin/fileloader usr/bin/boardloader2 usr/bin/romloader usr/bin/velctl \
         usr/share/veltras8/Templates/Statistic-.xlsx usr/share/bash-completion/completions/velctl \
         usr/share/veltras8-sim/demo.json; do
  [ -e "$root/$f" ] || fail "$f missing"
done
dpkg-deb -c "$deb" | grep -q 'usr/bin/cratesim' && fail "the simulator is in the main package"
[ -x "$root/usr/bin/cratesim" ] && [ -x "$root/usr/bin/boardsim" ] || fail "simulators missing"
for p in controlcentre fileloader boardloader2 romloader; do
  d="$root/usr/share/applications/veltras8-$p.desktop"
  grep -q "^Exec=$p\$" "$d" || fail "$d: Exec"
  icon=$(sed -n 's/^Icon=//p' "$d")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$d: icon $icon"
  grep -q '^Name=.*Велтрас-8' "$d" || fail "$d: Russian name"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$d" || fail "$d invalid"; fi
done
bash -n "$root/usr/share/bash-completion/completions/velctl" || fail "completion file"

export HOME="$work/home" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen VELTRAS_UNATTENDED=1
unset VELTRAS_HOME
mkdir -p "$HOME"
"$root/usr/bin/velctl" --version | grep -q '^velctl [0-9]' || fail "velctl --version"
set +e
"$root/usr/bin/velctl" status 2>"$work/err"
status=$?
set -e
[ $status -eq 2 ] && grep -q "no program folder $XDG_DATA_HOME/veltras8" "$work/err" || fail "velctl before the first start: $status $(cat "$work/err")"
[ -e "$XDG_DATA_HOME/veltras8" ] && fail "velctl created the program folder"

# runs the control centre until its database exists, then ends it as the desktop would.
run_controlcentre() {
  local folder=$1
  "$root/usr/bin/controlcentre" >"$work/cc.log" 2>&1 &
  ccpid=$!
  for _ in $(seq 300); do
    [ -f "$folder/Data/ZidiViz_1.db" ] && break
    kill -0 "$ccpid" 2>/dev/null || { cat "$work/cc.log"; fail "controlcentre ended"; }
    sleep 0.1
  done
  [ -f "$folder/Data/ZidiViz_1.db" ] || { cat "$work/cc.log"; fail "no database in $folder"; }
  sleep 1
  kill -TERM "$ccpid"
  local s=0
  wait "$ccpid" || s=$?
  ccpid=
  [ $s -eq 0 ] || { cat "$work/cc.log"; fail "controlcentre exit status $s"; }
}

run_controlcentre "$XDG_DATA_HOME/veltras8"
cmp "$root/usr/share/veltras8/Templates/Statistic-.xlsx" "$XDG_DATA_HOME/veltras8/Templates/Statistic-.xlsx" \
  || fail "template not copied into the new program folder"
out=$("$root/usr/bin/velctl" status) || fail "velctl status"
[ "$out" = "No crates in the database." ] || fail "velctl status: $out"
set +e
out=$("$root/usr/bin/velctl" check)
status=$?
set -e
[ $status -eq 3 ] && [ "$out" = "VELTRAS8 UNKNOWN - no crate is monitored" ] || fail "velctl check: $status $out"

# VELTRAS_HOME (and --home) still choose the folder.
VELTRAS_HOME="$work/other" run_controlcentre "$work/other"
"$root/usr/bin/velctl" --home "$work/other" status >/dev/null || fail "velctl --home"

# The simulator of the second package plays its demo network on loopback.
out=$(echo quit | timeout 20 "$root/usr/bin/cratesim" "$root/usr/share/veltras8-sim/demo.json") || fail "cratesim: $out"
grep -q '^network .* udp 127\.' <<<"$out" || fail "cratesim: $out"
echo "package test passed"
