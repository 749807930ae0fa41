#!/usr/bin/env bash
# Builds the crate frame fuzz target with clang's libFuzzer (plus address and undefined
# behaviour sanitizers) and runs it for a bounded time. Not part of test.sh.
#
#   fuzz/run_fuzz.sh [seconds=60] [extra libFuzzer options...]
#
# Findings (crash-*, leak-*) land in fuzz/out/; the corpus grows in fuzz/out/corpus,
# seeded from fuzz/corpus.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
SECONDS_TO_RUN="${1:-60}"
shift || true
OUT="$HERE/out"
mkdir -p "$OUT/corpus"
CXX="${CXX_FUZZ:-clang++}"
QT_FLAGS="$(pkg-config --cflags Qt6Core)"
QT_LIBS="$(pkg-config --libs Qt6Core)"
"$CXX" -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT" $QT_FLAGS \
    "$HERE/fuzz_crateframe.cpp" "$ROOT/crateproto/frame.cpp" \
    $QT_LIBS -o "$OUT/fuzz_crateframe"
cp -n "$HERE"/corpus/* "$OUT/corpus/" 2>/dev/null || true
cd "$OUT"
exec ./fuzz_crateframe -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 "$@" "$OUT/corpus"
