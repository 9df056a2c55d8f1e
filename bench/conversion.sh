#!/usr/bin/env bash
# Batch conversion of 200 photos (JPEG, PNG and TIFF, 2 to 6 megapixels) to JPEG quality 80
# with `convert --format jpeg --jobs <cores>`, against ImageMagick's mogrify and a libvips
# loop over the same files, in one hyperfine run.
source "$(dirname "$0")/lib.sh"
need hyperfine
need vips
need mogrify
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh (or set PX_CLI)"; exit 1; }

data=$BENCH_DATA/conversion
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data/base"
  echo "making the photo set in $data ..."
  # Eight grainy "photos" of 2 to 6 MP, each saved as JPEG, PNG and TIFF (half of the
  # TIFFs LZW-compressed); the 200 files cycle through those 24.
  sizes=(1600x1200 2048x1536 2400x1600 2592x1944 2816x2112 3000x2000 2000x1500 3264x1836)
  for i in "${!sizes[@]}"; do
    "$IM_CONVERT" -size "${sizes[$i]}" -seed $((i + 1)) plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian \
      -type TrueColor "$data/base/p$i.ppm"
    "$IM_CONVERT" "$data/base/p$i.ppm" -quality 92 "$data/base/p$i.jpg"
    "$IM_CONVERT" "$data/base/p$i.ppm" "$data/base/p$i.png"
    if (( i % 2 )); then
      "$IM_CONVERT" "$data/base/p$i.ppm" -compress LZW "$data/base/p$i.tif"
    else
      "$IM_CONVERT" "$data/base/p$i.ppm" -compress None "$data/base/p$i.tif"
    fi
    rm "$data/base/p$i.ppm"
  done
  exts=(jpg png tif)
  for n in $(seq 0 199); do
    ext=${exts[$((n % 3))]}
    cp "$data/base/p$(( (n / 3) % 8 )).$ext" "$data/$(printf 'photo%03d' "$n").$ext"
  done
  touch "$data/.done"
fi

out=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$out" "$profile"' EXIT
mkdir -p "$out/px" "$out/im" "$out/vips"
files=("$data"/photo*)
cores=$(nproc)
echo "${#files[@]} files ($(ls "$data"/photo*.jpg | wc -l) JPEG, $(ls "$data"/photo*.png | wc -l) PNG," \
  "$(ls "$data"/photo*.tif | wc -l) TIFF, $(du -sh --apparent-size "$data" | cut -f1)), $cores cores"

# An empty profile: the stored options are the factory ones (quality 80). The colour space
# is set to YCbCr, which is what the other two write; the factory choice is RGB.
ours="env PICTORALYNX_CONFIG_DIR=$profile $PX_CLI convert --format jpeg --set JPEG_ColorSpace=2 --jobs $cores -o $out/px ${files[*]}"
magick="mogrify -path $out/im -format jpg -quality 80 ${files[*]}"
vipsloop="bash -c 'for f in ${files[*]}; do n=\${f##*/}; vips copy \$f $out/vips/\${n%.*}.jpg[Q=80]; done'"

json=$(mktemp)
hyperfine --warmup 1 --runs "${BENCH_RUNS:-3}" --export-json "$json" --style basic \
  -n ours "$ours" -n mogrify "$magick" -n vips "$vipsloop"
a=$(mean_seconds "$json" 0)
b=$(mean_seconds "$json" 1)
c=$(mean_seconds "$json" 2)
rm -f "$json"
python3 - "$a" "$b" "$c" <<'PY'
import sys
a, b, c = map(float, sys.argv[1:])
def line(name, theirs, target):
    r = a / theirs
    print(f"200 photos -> JPEG q80 vs {name}: ours {a:.2f} s, theirs {theirs:.2f} s, ratio {r:.2f} "
          f"(target <= {target}) {'OK' if r <= target else 'OVER'}")
line("ImageMagick mogrify", b, 0.5)
line("libvips loop", c, 1.2)
PY
