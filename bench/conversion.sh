#!/usr/bin/env bash
# Batch conversion of 200 photos (JPEG, PNG and TIFF, 2 to 6 megapixels) to JPEG quality 80
# with `convert --format jpeg --jobs <cores>`, against ImageMagick's mogrify and a libvips
# loop over the same files, in one hyperfine run.
source "$(dirname "$0")/lib.sh"
need hyperfine
need vips
need mogrify
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh (or set PX_CLI)"; exit 1; }

source "$(dirname "$0")/conversion_data.sh"  # sets $data

profile=$out/profile
mkdir -p "$profile"
mkdir -p "$out/px" "$out/im" "$out/vips"
files=("$data"/photo*)
cores=$(nproc)
echo "${#files[@]} files ($(ls "$data"/photo*.jpg | wc -l) JPEG, $(ls "$data"/photo*.png | wc -l) PNG," \
  "$(ls "$data"/photo*.tif | wc -l) TIFF, $(du -sh --apparent-size "$data" | cut -f1)), $cores cores"

# An empty profile: the stored options are the factory ones (quality 80). The colour space
# is set to YCbCr, which is what the other two write; the factory choice is RGB.
ours="env PICTORALYNX_CONFIG_DIR=$profile $PX_CLI convert --overwrite --format jpeg --set JPEG_ColorSpace=2 --jobs $cores -o $out/px ${files[*]}"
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
