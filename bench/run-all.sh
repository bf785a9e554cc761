#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures beside
# their targets.  Usage: bench/run-all.sh BUILD_DIR
# A benchmark with bench/bench_X.dnsmasq.conf beside its source runs inside
# a DNS network namespace (tests/support/netns-run.sh).
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR}
runner="$here/../tests/support/netns-run.sh"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"

status=0
shopt -s nullglob
for prog in "$build"/bench/bench_*; do
    [ -x "$prog" ] && [ -f "$prog" ] || continue
    name=$(basename "$prog")
    echo "== $name"
    conf="$here/$name.dnsmasq.conf"
    if [ -f "$conf" ]; then
        "$runner" "$conf" "$prog"
    else
        "$prog"
    fi
    rc=$?
    case $rc in
        0) ;;
        77) echo "   skipped" ;;
        *) echo "   missed its target or failed (status $rc)"; status=1 ;;
    esac
done
exit $status
