#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures, each with
# its target beside it.  Usage: bench/run-all.sh BUILD_DIR
set -uo pipefail
build="${1:-build}"
cd "$(dirname "$0")/.." || exit 1
export TALLOWMERE_SOURCE_DIR="$PWD"
export QT_QPA_PLATFORM=offscreen
status=0
shopt -s nullglob
progs=("$build"/bench/bench_*)
if [ ${#progs[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bench (build first)" >&2
  exit 1
fi
for prog in "${progs[@]}"; do
  [ -x "$prog" ] && [ -f "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog" || { echo "   (failed with status $?)"; status=1; }
done
exit $status
