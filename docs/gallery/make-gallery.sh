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

# picture <image file> <png name> [scale]: 32-pixel icons at 600 %, 48-pixel ones at 400 %.
picture() {
  /usr/bin/convert -size 192x192 pattern:checkerboard \( "$1" -scale "${3:-600}%" \) -composite \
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

# 4. XPM3 with X11 colour names where the database holds the colour exactly (8, light grey
#    CCCCCC, is gray80; 2, dark green 008000, has no name of its own), read back by xpmtoppm.
"$pemra" -x -f 2 -b 8 -m samples/smiley_mask.xbm -- samples/smiley.xbm "$work/smiley.xpm"
xpmtoppm -alphaout="$work/alpha.pbm" "$work/smiley.xpm" >"$work/smiley.ppm"
/usr/bin/convert "$work/smiley.ppm" "$work/alpha.pbm" -alpha off -compose CopyOpacity \
  -composite "png:$work/xpm.png"
picture "$work/xpm.png" smiley-xpm.png

# 5. A modern icon (32-bit images with alpha at 48, 32 and 16 pixels, as current tools write
#    them; more than 256 colours) to an OS/2 2.0 icon file, pictured through a Windows icon.
"$pemra" -2 -- samples/badge.ico "$work/badge.os2"
"$pemra" -w -- "$work/badge.os2" "$work/badge-os2.ico"
picture "$work/badge-os2.ico[0]" badge-os2.png 400

# 6. The same icon to a Windows icon: the 32-bit images keep their colours and alpha.
"$pemra" -w -- samples/badge.ico "$work/badge-win.ico"
picture "$work/badge-win.ico[0]" badge-win.png 400

# 7. The same icon to XPM3 (its first, 48-pixel image), read back by xpmtoppm with the colour
#    database Pemra named its colours from.
"$pemra" -x -- samples/badge.ico "$work/badge.xpm" 2>"$work/db.txt"
db=$(sed -n 's/^Reading colors database \(.*\)\.\.\.$/\1/p' "$work/db.txt" 2>/dev/null || true)
RGBDEF=${db:-/usr/share/X11/rgb.txt} xpmtoppm -alphaout="$work/badge-alpha.pbm" "$work/badge.xpm" >"$work/badge.ppm"
/usr/bin/convert "$work/badge.ppm" "$work/badge-alpha.pbm" -alpha off -compose CopyOpacity \
  -composite "png:$work/badge-xpm.png"
picture "$work/badge-xpm.png" badge-xpm.png 400

# 7. The sample bitmap with its mask as a PNG image (set bits dark blue, clear bits cyan).
"$pemra" -P -f 1 -b 11 -m samples/smiley_mask.xbm -- samples/smiley.xbm "$work/smiley.png"
picture "$work/smiley.png" smiley-png.png

# 8. The modern icon's first image as a PNG image: the same pixels as the icon table holds.
"$pemra" -P -- samples/badge.ico "$work/badge.png"
picture "$work/badge.png" badge-png.png 400
