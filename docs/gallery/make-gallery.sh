#!/bin/sh
# Renders the README's gallery: sample conversions by Pemra, pictured by ImageMagick at six times
# their size over a checkerboard, so that transparent pixels show.
# Usage, from the project's root: docs/gallery/make-gallery.sh [pemra binary]
# Needs ImageMagick and, for the XPM picture, netpbm (ImageMagick's XPM reader does not know
# every X11 colour name, so xpmtoppm reads that one).
set -eu
pemra=${1:-build/release/pemra}
out=docs/gallery
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# picture <image file> <png name>
picture() {
  /usr/bin/convert -size 192x192 pattern:checkerboard \( "$1" -scale 600% \) -composite \
    -strip -define png:exclude-chunks=date,time "$out/$2"
}

# 1. The sample bitmap with the defaults: set bits black, the rest transparent.
"$pemra" -w -- samples/smiley.xbm "$work/plain.ico"
picture "$work/plain.ico" smiley-plain.png

# 2. Colours for both kinds of bit (12 red, 14 yellow) and a mask file.
"$pemra" -w -f 12 -b 14 -m samples/smiley_mask.xbm -- samples/smiley.xbm "$work/colours.ico"
picture "$work/colours.ico" smiley-colours.png

# 3. Through an OS/2 2.0 icon file and back out as a Windows icon.
"$pemra" -2 -f 9 -b 11 -m samples/smiley_mask.xbm -- samples/smiley.xbm "$work/smiley.os2"
"$pemra" -w -- "$work/smiley.os2" "$work/from-os2.ico"
picture "$work/from-os2.ico" smiley-os2.png

# 4. XPM3 with X11 colour names (2 dark green, 8 light grey), read back by xpmtoppm.
"$pemra" -x -f 2 -b 8 -m samples/smiley_mask.xbm -- samples/smiley.xbm "$work/smiley.xpm"
xpmtoppm -alphaout="$work/alpha.pbm" "$work/smiley.xpm" >"$work/smiley.ppm"
/usr/bin/convert "$work/smiley.ppm" "$work/alpha.pbm" -alpha off -compose CopyOpacity \
  -composite "png:$work/xpm.png"
picture "$work/xpm.png" smiley-xpm.png
