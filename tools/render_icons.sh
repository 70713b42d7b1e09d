#!/bin/sh
# Renders the launcher icon's PNG sizes for the desktop's icon theme from data/icons/vorda.svg.
# The PNGs are kept in the sources so that a build needs no SVG renderer; run this after
# changing the drawing. Needs rsvg-convert (librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
for size in 16 32 48 64 128 256; do
    mkdir -p "$here/data/icons/hicolor/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" "$here/data/icons/vorda.svg" -o "$here/data/icons/hicolor/${size}x${size}/vorda.png"
done
