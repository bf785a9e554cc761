#!/usr/bin/env bash
# Screenshots for README and the AppStream metadata: starts the program under
# Xvfb against loopback fixtures (a whois server, the routing service, and
# dnsmasq in a network namespace), runs a domain query and an address query,
# and saves docs/screenshot-whois.png (the WhoIs tab) and
# docs/screenshot-synopsis.png (the Synopsis tab). Run by hand, as root, after
# a change that shows; commit the PNGs.
#   tools/make-screenshots.sh [BUILD_DIR]          (default: build)
# Needs Xvfb, xdotool and ImageMagick's import (Debian: xvfb, xdotool,
# imagemagick), and the build's dnsmasq-base and iproute2. The test suite
# needs none of these.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

if [ "${TALLOWMERE_SCREENSHOTS_INSIDE:-}" != 1 ]; then
    for tool in Xvfb xdotool import; do
        command -v "$tool" >/dev/null || {
            echo "make-screenshots: $tool not found (apt-get install xvfb xdotool imagemagick)" >&2
            exit 1
        }
    done
    [ "$(id -u)" -eq 0 ] || { echo "make-screenshots: run as root (network namespace)" >&2; exit 1; }
    cmake --build "$build" --target tallowmere-pro screenshot-fixtures >/dev/null
    TALLOWMERE_SCREENSHOTS_INSIDE=1 exec "$root/tests/support/netns-run.sh" "$here/screenshots/dns.conf" \
        "${BASH_SOURCE[0]}" "$build"
fi

# Inside the namespace from here on.
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/screenshot-fixtures" >"$work/ports" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r whois_port routing <"$work/ports"

# A home of its own: a servers list that sends every query to the fixture,
# and a window of a fixed size in the screen's corner.
export HOME="$work/home"
data="$HOME/.local/share/Tallowmere Pro"
mkdir -p "$data" "$HOME/.config/Kestrawn"
cat >"$data/serverslist.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<corvishconfig datetime="2025-01-01 00:00"><exactservers>
<server exactname="127.0.0.1" port="$whois_port" type="whois" superserver="true">
<domains>
"default"
</domains>
</server>
</exactservers></corvishconfig>
XML
cat >"$HOME/.config/Kestrawn/Tallowmere Pro.conf" <<CONF
[%General]
protocol=2

[layout]
pos=@Point(0 0)
size=@Size(820 600)
CONF
# The fixtures speak WHOIS only; nothing may be fetched from outside.
export TALLOWMERE_RDAP_BOOTSTRAP_URL=none

display=:77
Xvfb "$display" -screen 0 820x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
export TALLOWMERE_ROUTING_SERVER="$routing"
unset TALLOWMERE_SITE_URL TALLOWMERE_MAP_URL

# shoot QUERY TAB_INDEX OUTPUT
shoot() {
    local query=$1 tab=$2 out=$3
    "$build/src/tallowmere-pro" "$query" >/dev/null 2>&1 &
    local pid=$!
    local wid=
    for _ in $(seq 1 100); do
        wid="$(xdotool search --onlyvisible --name '^Tallowmere Pro$' 2>/dev/null | head -n1 || true)"
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || { echo "make-screenshots: no window" >&2; kill "$pid"; return 1; }
    # The request, the synopsis and the routing query take well under this.
    sleep 4
    if [ "$tab" -gt 0 ]; then
        # In the 820x600 window the tab bar (WhoIs, Raw, Synopsis) sits under
        # the query row, at y 136; a tab is about 70 px wide.
        xdotool mousemove --window "$wid" "$((42 + 59 * tab))" 136 click 1
        sleep 1
    fi
    import -window "$wid" "$out"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$out"
}

shoot example.com 0 "$root/docs/screenshot-whois.png"
shoot 192.0.2.10 2 "$root/docs/screenshot-synopsis.png"
