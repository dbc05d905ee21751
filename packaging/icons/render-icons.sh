#!/usr/bin/env bash
# render-icons.sh: renders the committed PNG icons mizarel-N.png (N = 16 ... 256,
# the sizes of the hicolor icon theme) from mizarel.svg, and from the bolder
# mizarel-small.svg for 32 pixels and less. Run it after changing an SVG and
# commit the PNGs, so that building and packaging need no SVG renderer.
# Uses librsvg through gdk-pixbuf-thumbnailer (package libgdk-pixbuf2.0-bin),
# the same renderer GTK desktops use for the scalable icon.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  source=mizarel.svg
  if [ "$size" -le 32 ]; then source=mizarel-small.svg; fi
  gdk-pixbuf-thumbnailer -s "$size" "$source" "mizarel-$size.png"
done
