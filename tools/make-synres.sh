#!/usr/bin/env bash
# Draws the synopsis frame images with rsvg-convert (librsvg2-bin): the light
# set into resources/SynRes/, the dark set into resources/SynRes/dark/. Run it
# again after changing a colour or size here; the PNGs are committed, so the
# build does not need it. The colours must match gui/app/theme.cpp (the panel
# is the view colour there) and keep the title text at 4.5:1 on the strips
# (tst_theme checks both sets).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }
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
# the middle and the panel colour where the body starts.
gradient() { # id colour
    cat <<G
<defs><linearGradient id="$1" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="32">
  <stop offset="0" stop-color="$EDGE"/>
  <stop offset="0.031" stop-color="$EDGE"/>
  <stop offset="0.032" stop-color="$BODY"/>
  <stop offset="0.28" stop-color="$2"/>
  <stop offset="0.66" stop-color="$2"/>
  <stop offset="0.95" stop-color="$BODY"/>
  <stop offset="1" stop-color="$BODY"/>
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

draw_set() { # section colours: eml dns rou reg int
section eml "$1"
section dns "$2"
section rou "$3"
section reg "$4"
section int "$5"

# Sides: the edge line at the outer side, the panel inside.
render left 10 1 "<rect width='10' height='1' fill='$BODY'/><rect width='1' height='1' fill='$EDGE'/>"
render right 10 1 "<rect width='10' height='1' fill='$BODY'/><rect x='9' width='1' height='1' fill='$EDGE'/>"

# Bottom: the panel ending in the edge line, then a fading shadow.
bottomdefs="<defs><linearGradient id='s' x1='0' y1='0' x2='0' y2='1'>
  <stop offset='0' stop-color='$SHADOW'/><stop offset='1' stop-color='$BODY' stop-opacity='0'/>
</linearGradient></defs>"
render bottom 1 20 "$bottomdefs<rect width='1' height='14' fill='$BODY'/><rect y='14' width='1' height='1' fill='$EDGE'/><rect y='15' width='1' height='5' fill='url(#s)'/>"
# The corner is filled as a closed shape but only its outer edge is stroked:
# stroking the closing edges would draw stray lines where the corner meets
# the side and the bottom strip.
lbedge="M 0.5 0 L 0.5 $((14 - RADIUS)).5 Q 0.5 14.5 $((RADIUS)).5 14.5 L 10 14.5"
lbfill="$lbedge L 10 0 Z"
lbshadow="M 2 15 Q 3 19 $((RADIUS + 2)) 20 L 10 20 L 10 15 Z"
lbbody="<path d='$lbshadow' fill='url(#s)'/><path d='$lbfill' fill='$BODY'/><path d='$lbedge' fill='none' stroke='$EDGE' stroke-width='1'/>"
render lb 10 20 "$bottomdefs$lbbody"
render rb 10 20 "$bottomdefs<g transform='translate(10,0) scale(-1,1)'>$lbbody</g>"

}

out=resources/SynRes BODY="#ffffff" EDGE="#9c9c9c" SHADOW="#d9d9d9"
mkdir -p "$out"
draw_set "#c6afff" "#efd3a6" "#b0efa6" "#a6daef" "#cbcbcb"

out=resources/SynRes/dark BODY="#1e2227" EDGE="#6a6f78" SHADOW="#000000"
mkdir -p "$out"
draw_set "#5b45a0" "#7a5a1e" "#2f6b2a" "#1f5f7a" "#4f4f4f"

ls -R resources/SynRes
