#!/usr/bin/env bash
# Runs one test program inside a fresh network namespace in which dnsmasq,
# on 127.0.0.1, is the only DNS server.
#   netns-run.sh DNSMASQ_CONF PROGRAM [ARGS...]
# Exit status: the program's, or 77 (skipped) when no namespace can be made.
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 DNSMASQ_CONF PROGRAM [ARGS...]" >&2
    exit 2
fi
conf=$1
shift

skip() {
    echo "SKIP: $* - DNS tests need root and network namespaces (ip netns)." >&2
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "not running as root"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) not found"
dnsmasq_bin=$(command -v dnsmasq 2>/dev/null || echo /usr/sbin/dnsmasq)
[ -x "$dnsmasq_bin" ] || skip "dnsmasq not found"
[ -r "$conf" ] || { echo "netns-run: cannot read $conf" >&2; exit 2; }

name="tlwtest-$$-$RANDOM"
etcdir="/etc/netns/$name"
piddir=$(mktemp -d "${TMPDIR:-/tmp}/tlwnetns.XXXXXX") || exit 1
pidfile="$piddir/dnsmasq.pid"
made_ns=0
dnsmasq_pid=

cleanup() {
    if [ -n "$dnsmasq_pid" ]; then
        kill "$dnsmasq_pid" 2>/dev/null
        wait "$dnsmasq_pid" 2>/dev/null
    fi
    [ "$made_ns" -eq 1 ] && ip netns del "$name" 2>/dev/null
    rm -rf "$etcdir" "$piddir"
    rmdir /etc/netns 2>/dev/null
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add "$name" 2>/dev/null || skip "cannot create a network namespace"
made_ns=1
ip netns exec "$name" ip link set lo up || skip "cannot bring up lo in the namespace"

mkdir -p "$etcdir" || exit 1
# Short resolver time-outs keep a test that hits a silent server brief.
printf "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n" > "$etcdir/resolv.conf"

# dnsmasq stays a child of this script, so the trap can end and reap it.
ip netns exec "$name" "$dnsmasq_bin" --keep-in-foreground --no-resolv --no-hosts \
    --listen-address=127.0.0.1 --bind-interfaces \
    --pid-file="$pidfile" --user=root --group=root \
    -C "$conf" &
dnsmasq_pid=$!
ready=0
for _ in $(seq 1 100); do
    kill -0 "$dnsmasq_pid" 2>/dev/null || break
    if ip netns exec "$name" ss -Hlun 'sport = :53' 2>/dev/null | grep -q .; then
        ready=1
        break
    fi
    sleep 0.05
done
[ "$ready" -eq 1 ] || { echo "netns-run: dnsmasq did not start" >&2; exit 1; }

ip netns exec "$name" "$@"
exit $?
