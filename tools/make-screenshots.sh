#!/usr/bin/env bash
# Screenshots for README and the AppStream metadata: starts the program under
# Xvfb (1280x900) against loopback fixtures (a whois server, the routing
# service, and dnsmasq in a network namespace) and saves docs/screenshot-*.png:
# first-start (the whole screen), whois, summary and dark (a domain query),
# synopsis (an address query) and batch (the Batch window after a short
# list). Run by hand, as root, after a change that shows; look at them and
# commit the PNGs.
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
conf="$HOME/.config/Kestrawn/Tallowmere Pro.conf"
# The fixtures speak WHOIS only; nothing may be fetched from outside.
export TALLOWMERE_RDAP_BOOTSTRAP_URL=none
export TALLOWMERE_ROUTING_SERVER="$routing"
unset TALLOWMERE_SITE_URL TALLOWMERE_MAP_URL

# settings [THEME]: WHOIS only, no update checks, a fixed window in the
# screen's corner and the given theme (0 system, 1 light, 2 dark).
settings() {
    cat >"$conf" <<CONF
[general]
protocol=2
chkupddisable=true

[display]
theme=${1:-1}
tabAfterQuery=2

[layout]
pos=@Point(0 0)
size=@Size(900 640)
CONF
}

display=:77
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display" QT_QPA_PLATFORM=xcb

app=
# start [QUERY]: the program, and its window's id in $wid.
start() {
    "$build/src/tallowmere-pro" "$@" >"$work/app.log" 2>&1 &
    app=$!
    wid=
    for _ in $(seq 1 100); do
        wid="$(xdotool search --onlyvisible --name 'Tallowmere Pro$' 2>/dev/null | head -n1 || true)"
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || { echo "make-screenshots: no window" >&2; cat "$work/app.log" >&2; kill "$app"; exit 1; }
    # The request, the synopsis and the routing query take well under this.
    sleep 4
}
stop() {
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
}
# tab N: the request window's Nth tab (WhoIs 0, Raw 1, Synopsis 2, Summary 3).
tab() {
    xdotool windowfocus --sync "$wid" key ctrl+l
    for _ in $(seq 1 "$1"); do xdotool key ctrl+Next; done
    sleep 1
}
shot() {
    import -window "$1" "$2"
    echo "$2"
}

# The first start: no stored layout, the window placed by the program.
rm -f "$conf"
printf '[general]\nprotocol=2\nchkupddisable=true\n' >"$conf"
start
shot root "$root/docs/screenshot-first-start.png"
stop

settings 1
start example.com
shot "$wid" "$root/docs/screenshot-whois.png"
tab 3
shot "$wid" "$root/docs/screenshot-summary.png"
stop

start 192.0.2.10
tab 2
shot "$wid" "$root/docs/screenshot-synopsis.png"
stop

settings 2
start example.com
shot "$wid" "$root/docs/screenshot-dark.png"
stop

# The Batch window, after a short mixed list.
settings 1
start
xdotool windowfocus --sync "$wid" key ctrl+b
bwid=
for _ in $(seq 1 50); do
    bwid="$(xdotool search --onlyvisible --name '^Batch Lookup' 2>/dev/null | head -n1 || true)"
    [ -n "$bwid" ] && break
    sleep 0.1
done
[ -n "$bwid" ] || { echo "make-screenshots: no Batch window" >&2; stop; exit 1; }
xdotool windowsize "$bwid" 1100 620
sleep 1
xdotool windowfocus --sync "$bwid"
for line in '# names and networks to check' example.com 192.0.2.10 unused-name.com 192.0.2.77; do
    xdotool type --delay 5 "$line"
    xdotool key Return
done
xdotool key alt+s
sleep 6
shot "$bwid" "$root/docs/screenshot-batch.png"
stop
