#!/usr/bin/env bash
# Draws the synopsis frame images into resources/SynRes/ with rsvg-convert
# (librsvg2-bin). Run it again after changing a colour or size here; the
# PNGs are committed, so the build does not need it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=resources/SynRes
mkdir -p "$out"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

EDGE="#9c9c9c"    # frame line
SHADOW="#d9d9d9"  # soft shadow under the panel
RADIUS=6

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() { # name width height svg-body
    local name=$1 w=$2 h=$3 body=$4
    cat > "$tmp/$name.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="$w" height="$h" viewBox="0 0 $w $h">
$body
</svg>
SVG
    rsvg-convert -w "$w" -h "$h" -o "$out/$name.png" "$tmp/$name.svg"
}

# Title strip gradient: the edge line, a light band, the section colour in
# the middle and white where the body starts.
gradient() { # id colour
    cat <<G
<defs><linearGradient id="$1" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="32">
  <stop offset="0" stop-color="$EDGE"/>
  <stop offset="0.031" stop-color="$EDGE"/>
  <stop offset="0.032" stop-color="#ffffff"/>
  <stop offset="0.28" stop-color="$2"/>
  <stop offset="0.66" stop-color="$2"/>
  <stop offset="0.95" stop-color="#ffffff"/>
  <stop offset="1" stop-color="#ffffff"/>
</linearGradient></defs>
G
}

section() { # prefix colour
    local p=$1 c=$2 g
    g=$(gradient g "$c")
    render "${p}_t" 1 32 "$g<rect x='0' y='0' width='1' height='32' fill='url(#g)'/>"
    # Corner: rounded outer edge, filled with the strip's gradient inside.
    local corner="M 0.5 32 L 0.5 $((RADIUS)).5 Q 0.5 0.5 $((RADIUS)).5 0.5 L 10 0.5 L 10 32 Z"
    local inner="M 1 32 L 1 $((RADIUS)).5 Q 1 1 $((RADIUS)).5 1 L 10 1 L 10 32 Z"
    render "${p}_lt" 10 32 "$g<path d='$corner' fill='$EDGE'/><path d='$inner' fill='url(#g)'/>"
    render "${p}_rt" 10 32 "$g<g transform='translate(10,0) scale(-1,1)'><path d='$corner' fill='$EDGE'/><path d='$inner' fill='url(#g)'/></g>"
}

section eml "#c6afff"
section dns "#efd3a6"
section rou "#b0efa6"
section reg "#a6daef"
section int "#cbcbcb"

# Sides: the edge line at the outer side, white inside.
render left 10 1 "<rect width='10' height='1' fill='#ffffff'/><rect width='1' height='1' fill='$EDGE'/>"
render right 10 1 "<rect width='10' height='1' fill='#ffffff'/><rect x='9' width='1' height='1' fill='$EDGE'/>"

# Bottom: white body ending in the edge line, then a fading shadow.
bottomdefs="<defs><linearGradient id='s' x1='0' y1='0' x2='0' y2='1'>
  <stop offset='0' stop-color='$SHADOW'/><stop offset='1' stop-color='#ffffff' stop-opacity='0'/>
</linearGradient></defs>"
render bottom 1 20 "$bottomdefs<rect width='1' height='14' fill='#ffffff'/><rect y='14' width='1' height='1' fill='$EDGE'/><rect y='15' width='1' height='5' fill='url(#s)'/>"
# The corner is filled as a closed shape but only its outer edge is stroked:
# stroking the closing edges would draw stray lines where the corner meets
# the side and the bottom strip.
lbedge="M 0.5 0 L 0.5 $((14 - RADIUS)).5 Q 0.5 14.5 $((RADIUS)).5 14.5 L 10 14.5"
lbfill="$lbedge L 10 0 Z"
lbshadow="M 2 15 Q 3 19 $((RADIUS + 2)) 20 L 10 20 L 10 15 Z"
lbbody="<path d='$lbshadow' fill='url(#s)'/><path d='$lbfill' fill='#ffffff'/><path d='$lbedge' fill='none' stroke='$EDGE' stroke-width='1'/>"
render lb 10 20 "$bottomdefs$lbbody"
render rb 10 20 "$bottomdefs<g transform='translate(10,0) scale(-1,1)'>$lbbody</g>"

ls "$out"
