#!/usr/bin/env bash
# Renders the application icons from the one source image:
#   tools/make-icons.sh SRC.svg OUTDIR
# writes 32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.icns, icon.ico
# and 32x32.rgba (the raw RGBA bytes of the 32 px image, the default window
# icon). Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert. The
# output is the same byte for byte on every run: no time stamps, no comments.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SRC.svg OUTDIR" >&2
  exit 2
fi
src=$1
out=$2
# Debian's ImageMagick, not whatever else is called convert on the PATH.
magick=/usr/bin/convert
command -v rsvg-convert >/dev/null || { echo "$0: needs rsvg-convert (librsvg2-bin)" >&2; exit 1; }
[ -x "$magick" ] || { echo "$0: needs $magick (imagemagick)" >&2; exit 1; }

[ -f "$src" ] || { echo "$0: no such file: $src" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An 8-bit RGBA PNG of SIZE pixels square, rendered from the vector source.
render() {
  local size=$1 dest=$2
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$src" -o "$work/raw.png"
  "$magick" "$work/raw.png" -strip -define png:exclude-chunks=date,time \
    -define png:color-type=6 -define png:bit-depth=8 "PNG32:$dest"
}

# A 32-bit big-endian number as bytes.
be32() {
  printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))"
  printf "\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"
}
# A 32-bit / 16-bit little-endian number as bytes.
le32() {
  printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"
  printf "\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"
}
le16() {
  printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"
}
bytes() { stat -c %s "$1"; }

for size in 16 24 32 48 64 128 256 512; do
  render "$size" "$work/$size.png"
done

cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"

# 32x32.rgba: width * height * 4 bytes, rows top to bottom, not premultiplied.
"$magick" "$work/32.png" -depth 8 "RGBA:$out/32x32.rgba"

# icon.icns: 'icns', total length, then one entry per size: type, entry
# length (8 + data), PNG data. ic07 = 128, ic08 = 256, ic09 = 512 pixels.
icns_entries=(ic07:128 ic08:256 ic09:512)
total=8
for entry in "${icns_entries[@]}"; do
  total=$((total + 8 + $(bytes "$work/${entry#*:}.png")))
done
{
  printf icns
  be32 "$total"
  for entry in "${icns_entries[@]}"; do
    png="$work/${entry#*:}.png"
    printf %s "${entry%%:*}"
    be32 $((8 + $(bytes "$png")))
    cat "$png"
  done
} >"$work/icon.icns"
mv "$work/icon.icns" "$out/icon.icns"

# icon.ico: header (reserved 0, type 1, count), one 16-byte directory entry
# per image (width, height with 0 meaning 256, no palette, 1 plane, 32 bits
# per pixel, data length, data offset), then the images as PNG data.
ico_sizes=(16 24 32 48 64 128 256)
offset=$((6 + 16 * ${#ico_sizes[@]}))
{
  le16 0
  le16 1
  le16 "${#ico_sizes[@]}"
  for size in "${ico_sizes[@]}"; do
    length=$(bytes "$work/$size.png")
    printf "\\$(printf %03o $((size & 255)))\\$(printf %03o $((size & 255)))"
    printf '\000\000'
    le16 1
    le16 32
    le32 "$length"
    le32 "$offset"
    offset=$((offset + length))
  done
  for size in "${ico_sizes[@]}"; do
    cat "$work/$size.png"
  done
} >"$work/icon.ico"
mv "$work/icon.ico" "$out/icon.ico"
