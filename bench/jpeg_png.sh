#!/usr/bin/env bash
# JPEG and PNG codec timings against independent tools, each side one process per set
# with the same settings, so both do the same work:
#   1. decoding a 12-megapixel JPEG to PPM: pictoralynx-cli against djpeg -ppm (the same
#      library underneath, so parity is expected);
#   2. JPEG -> PNG with zlib level 5 and no row filter (our default) against ImageMagick and
#      libvips told the same (ImageMagick's default, level 7 with adaptive row filters,
#      writes files about half the size, at several times the cost); output sizes printed;
#   3. PNG -> JPEG at quality 80, 4:2:0, standard Huffman tables, on all three sides.
#   4. thumbnails into the shared cache against vipsthumbnail.
source "$(dirname "$0")/lib.sh"
need djpeg
need mogrify
need vips
need_cli

# Photo-like 12-megapixel sources (plasma clouds with mild sensor-like noise, about
# 2.3 MB per file at quality 90, in the range of camera JPEGs), made once.
data=$BENCH_DATA/jpeg_png
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the JPEG and PNG set in $data ..."
  for i in 1 2 3; do
    "$IM_CONVERT" -seed "$i" -size 1000x750 plasma:fractal -resize 4000x3000 -attenuate 0.1 +noise Gaussian \
      -quality 90 "$data/photo$i.jpg"
    "$IM_CONVERT" "$data/photo$i.jpg" "$data/photo$i.png"
  done
  touch "$data/.done"
fi
photos=("$data"/photo?.jpg)
pngs=("$data"/photo?.png)

compare "JPEG decode, 12 MP, to PPM" "djpeg -ppm" \
  "$PX_CLI convert --overwrite --to ppm --jobs 1 -o $out/ours ${photos[0]}" \
  "djpeg -ppm -outfile $out/theirs/photo1.ppm ${photos[0]}" "$out/ours" "$out/theirs"

# ImageMagick 6.9's -quality 50 still filters rows adaptively; 51 gives level 5 without a
# row filter, as the output sizes show.
compare "JPEG -> PNG, ${#photos[@]} files of 12 MP, zlib level 5, no filter" "ImageMagick mogrify -quality 51" \
  "$PX_CLI convert --overwrite --to png --jobs 1 -o $out/ours ${photos[*]}" \
  "mogrify -path $out/theirs -format png -quality 51 ${photos[*]}" "$out/ours" "$out/theirs"
compare "JPEG -> PNG, ${#photos[@]} files of 12 MP, zlib level 5, no filter" "vips (one process per file)" \
  "bash -c 'for f in ${photos[*]}; do $PX_CLI convert --overwrite --to png --jobs 1 -o $out/ours \$f; done'" \
  "bash -c 'for f in ${photos[*]}; do n=\${f##*/}; vips copy \$f $out/theirs/\${n%.jpg}.png[compression=5,filter=none]; done'" \
  "$out/ours" "$out/theirs"

compare "PNG -> JPEG q80, ${#pngs[@]} files of 12 MP" "ImageMagick mogrify -quality 80" \
  "$PX_CLI convert --overwrite --to jpg --jobs 1 -o $out/ours ${pngs[*]}" \
  "mogrify -path $out/theirs -format jpg -quality 80 -sampling-factor 2x2 -define jpeg:optimize-coding=false ${pngs[*]}" \
  "$out/ours" "$out/theirs"
compare "PNG -> JPEG q80, ${#pngs[@]} files of 12 MP" "vips (one process per file)" \
  "bash -c 'for f in ${pngs[*]}; do $PX_CLI convert --overwrite --to jpg --jobs 1 -o $out/ours \$f; done'" \
  "bash -c 'for f in ${pngs[*]}; do n=\${f##*/}; vips copy \$f $out/theirs/\${n%.png}.jpg[Q=80]; done'" \
  "$out/ours" "$out/theirs"

# Thumbnails of 128 pixels written as PNG, one process for the set and each side's own
# threading; ours goes into a shared thumbnail cache under an empty XDG_CACHE_HOME.
need vipsthumbnail
compare "Thumbnails (128 px, PNG) of ${#photos[@]} 12-MP JPEGs" "vipsthumbnail -s 128" \
  "env XDG_CACHE_HOME=$out/ours $PX_CLI thumbnail --size normal ${photos[*]}" \
  "vipsthumbnail -s 128 -o $out/theirs/%s.png ${photos[*]}" "$out/ours" "$out/theirs"
