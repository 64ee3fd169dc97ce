#!/bin/sh
# Renders the pictures of the built-in web content from the SVG sources in icons/ and
# writes them into cloud/webcontent/. The results are committed: the build never runs this.
#
# Needs the Debian packages libvips-tools (the "vips" command, which reads SVG through
# librsvg) and python3 (standard library only, for the icon file).
#
# usage: tools/webcontent/make-pictures.sh [--sheet FILE]
#   --sheet FILE  also writes a contact sheet of all pictures, 8 times enlarged, for review.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src=$here/icons
out=$here/../../cloud/webcontent
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

icons24="refresh clipboard clipboardx dirup dir dirlnk copy link link_del modify del show down
brush edit left right upload lock24"

png() { # svg -> png, 8-bit RGBA, no metadata
  vips copy "$1" "$2[compression=9,strip]"
}

for n in $icons24; do
  png "$src/$n.svg" "$out/$n.png"
done
png "$src/lock.svg" "$out/lock.png"

for n in top footer; do
  vips flatten "$src/$n.svg" "$tmp/$n.v" --background 255
  vips jpegsave "$tmp/$n.v" "$out/$n.jpg" --Q 92 --strip
done

vips rawsave "$src/favicon.svg" "$tmp/favicon.raw"
python3 "$here/make-ico.py" "$tmp/favicon.raw" "$out/favicon.ico"

if [ "${1:-}" = "--sheet" ] && [ -n "${2:-}" ]; then
  # One row of the 24x24 icons, then lock, favicon, top and footer, on white, enlarged 8 times.
  flat() { vips flatten "$1" "$2" --background 255; }
  row1= row2= i=0
  for n in $icons24; do flat "$out/$n.png" "$tmp/s$i.v"; row1="${row1:+$row1 }$tmp/s$i.v"; i=$((i + 1)); done
  for f in "$out/lock.png" "$src/favicon.svg"; do flat "$f" "$tmp/s$i.v"; row2="${row2:+$row2 }$tmp/s$i.v"; i=$((i + 1)); done
  row2="$row2 $out/top.jpg $out/footer.jpg"
  vips arrayjoin "$row1" "$tmp/row1.v" --across 19 --shim 4 --background 255
  vips arrayjoin "$row2" "$tmp/row2.v" --across 4 --shim 4 --background 255
  vips join "$tmp/row1.v" "$tmp/row2.v" "$tmp/sheet.v" vertical --expand --shim 6 --background 255
  vips resize "$tmp/sheet.v" "$2" 8 --kernel nearest
fi
