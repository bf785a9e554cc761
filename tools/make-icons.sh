#!/usr/bin/env bash
# Renders the icon artwork in tools/icons/*.svg to the PNGs the build embeds
# (resources/corvish/Resources/) and the program icon to the desktop's icon
# sizes (dist/icons/). Run by hand after changing an SVG, then commit both.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/icons"
out="$here/../resources/corvish/Resources"

command -v rsvg-convert >/dev/null || {
    echo "make-icons: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
    exit 1
}

shopt -s nullglob
svgs=("$src"/*.svg)
(( ${#svgs[@]} )) || { echo "make-icons: no SVG files in $src" >&2; exit 1; }

for svg in "${svgs[@]}"; do
    name="$(basename "$svg" .svg)"
    # The program icon is 64 px, toolbar icons 32 px.
    size=32
    [[ $name == tallowmereMainIcon ]] && size=64
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
        --background-color none --format png --output "$out/$name.png" "$svg"
    echo "$name.png (${size}x${size})"
done

# The desktop's menu icon: the program icon at the sizes of the hicolor
# theme (dist/icons/SIZE.png, installed as share/icons/hicolor/SIZExSIZE/apps/ID.png);
# the SVG itself is installed as the scalable one.
desktop="$here/../dist/icons"
mkdir -p "$desktop"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
        --background-color none --format png --output "$desktop/$size.png" "$src/tallowmereMainIcon.svg"
    echo "dist/icons/$size.png (${size}x${size})"
done
