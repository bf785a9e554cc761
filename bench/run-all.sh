#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures beside
# their targets. Usage: bench/run-all.sh BUILD_DIR
set -uo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")" && pwd)"
status=0
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name="$(basename "$b")"
  echo "== $name"
  runner=()
  # A benchmark that needs DNS runs in its own network namespace.
  conf="$here/$name.dnsmasq.conf"
  [ -f "$conf" ] && runner=("$here/../tests/support/netns-run.sh" "$conf")
  QT_QPA_PLATFORM=offscreen TALLOWMERE_BINARY_DIR="$build" "${runner[@]}" "$b" || status=1
done
exit $status
