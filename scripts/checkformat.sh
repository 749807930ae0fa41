#!/usr/bin/env bash
# Checks the C++ files a change touches against .clang-format.
#   scripts/checkformat.sh            files changed since VELTRAS_FORMAT_BASE (default: the
#                                     last commit's first parent), committed or not
#   scripts/checkformat.sh --all      every C++ file of the tree
#   scripts/checkformat.sh --fix      reformats the touched files in place
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
FORMAT="$(command -v clang-format || command -v clang-format-14 || true)"
if [ -z "$FORMAT" ]; then
  echo "checkformat: clang-format is not installed" >&2
  exit 1
fi
mode=check
files=()
case "${1:-}" in
  --all) mapfile -t files < <(git ls-files '*.cpp' '*.h') ;;
  --fix) mode=fix ;;
  "") ;;
  *) echo "usage: $0 [--all|--fix]" >&2; exit 2 ;;
esac
if [ ${#files[@]} -eq 0 ]; then
  base="${VELTRAS_FORMAT_BASE:-}"
  if [ -z "$base" ]; then
    base="$(git rev-parse -q --verify HEAD~1 || git rev-parse HEAD)"
  fi
  mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'
                         git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
fi
[ ${#files[@]} -eq 0 ] && exit 0
if [ "$mode" = fix ]; then
  "$FORMAT" -i "${files[@]}"
  exit 0
fi
if ! "$FORMAT" --dry-run --Werror "${files[@]}" 2>/tmp/checkformat.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/checkformat.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  rm -f /tmp/checkformat.$$
  echo "checkformat: run scripts/checkformat.sh --fix" >&2
  exit 1
fi
rm -f /tmp/checkformat.$$
echo "checkformat: ${#files[@]} file(s) as .clang-format says"
