#!/usr/bin/env bash
# JPEG and PNG codec timings, each side by side with an independent tool in one run:
#   1. JPEG decode of 12-megapixel photos: pictoralynx-cli (to BMP) vs djpeg -bmp
#   2. JPEG -> PNG and PNG -> JPEG of the set: pictoralynx-cli vs ImageMagick's convert
#   3. thumbnail decode (automatic scale for 160 x 120) vs full decode, same file, and vs
#      djpeg's own 1/8 scaled decode
# Usage: bench/jpeg_png.sh [BUILD_DIR]   (default build-jpegpng; needs pictoralynx-cli built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-jpegpng}
cli=$build/out/pictoralynx-cli
magick=/usr/bin/convert
for tool in hyperfine djpeg "$magick" "$cli"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# Photo-like 12-megapixel sources (plasma clouds with mild sensor-like noise, about
# 2.3 MB per file at quality 90, in the range of camera JPEGs), made once. Noisier
# sources (more entropy to decode) shrink the thumbnail gain, since Huffman decoding of
# every coefficient is the part a scaled decode cannot skip.
data=$build/bench-data-jpegpng
mkdir -p "$data"
for i in 1 2 3; do
  [ -f "$data/photo$i.jpg" ] && continue
  echo "making $data/photo$i.jpg" >&2
  "$magick" -seed "$i" -size 1000x750 plasma:fractal -resize 4000x3000 -attenuate 0.1 +noise Gaussian \
    -quality 90 "$data/photo$i.jpg"
done
for i in 1 2 3; do
  [ -f "$data/photo$i.png" ] || "$magick" "$data/photo$i.jpg" "$data/photo$i.png"
done

# The thumbnail helper, built against this build's libraries.
thumb=$build/bench-jpeg-thumbnail
if [ ! -x "$thumb" ] || [ bench/jpeg_thumbnail.cpp -nt "$thumb" ]; then
  c++ -std=c++20 -O2 -I. bench/jpeg_thumbnail.cpp \
    "$build/codecs/jpeg/libpxcodec_jpeg.a" "$build/codecs/metadata/libpxmetadata.a" \
    "$build/codecs/jpeg/libpxjpegcore.a" "$build/codecs/io/libpxio.a" -ljpeg -o "$thumb"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/theirs"
json=$work/json
mkdir -p "$json"
ratio() {  # ratio of the two means in a hyperfine JSON export: first / second
  /usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%.3f" % (r[0]["mean"]/r[1]["mean"]))' "$1"
}
clean="rm -f $work/ours/* $work/theirs/*"
run() {  # name, our command, their command
  hyperfine --warmup 1 --runs "${RUNS:-5}" --prepare "$clean" --export-json "$json/$1.json" \
    -n "pictoralynx" "$2" -n "reference" "$3" >&2
  printf '%-28s ours / reference = %s\n' "$1" "$(ratio "$json/$1.json")"
}

photos="$data/photo1.jpg $data/photo2.jpg $data/photo3.jpg"
pngs="$data/photo1.png $data/photo2.png $data/photo3.png"
echo "== results (mean wall time ratios) =="
run "jpeg decode vs djpeg" "$cli convert --overwrite --jobs 1 --to bmp -o $work/ours $data/photo1.jpg" \
  "djpeg -bmp -outfile $work/theirs/photo1.bmp $data/photo1.jpg"
run "jpeg->png vs convert" "$cli convert --overwrite --jobs 1 --to png -o $work/ours $photos" \
  "bash -c 'for f in $photos; do $magick \$f $work/theirs/\$(basename \$f .jpg).png; done'"
run "png->jpeg vs convert" "$cli convert --overwrite --jobs 1 --to jpg -o $work/ours $pngs" \
  "bash -c 'for f in $pngs; do $magick \$f $work/theirs/\$(basename \$f .png).jpg; done'"
run "thumbnail vs full decode" "$thumb $data/photo1.jpg thumb" "$thumb $data/photo1.jpg full"
# The floor of a scaled decode: every coefficient is still Huffman-decoded.
run "thumbnail vs djpeg scaled" "$thumb $data/photo1.jpg thumb" "djpeg -scale 1/8 -outfile /dev/null $data/photo1.jpg"
