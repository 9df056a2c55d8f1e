#!/usr/bin/env bash
# Editing operations on a 24-megapixel photo through `convert --apply ... --to ppm` against
# the same work in libvips and ImageMagick, PPM in and out, one hyperfine run per
# operation with all three side by side; resampling accuracy (mean absolute difference);
# a lossless 90-degree JPEG turn against jpegtran; undo memory and time.
source "$(dirname "$0")/lib.sh"
need hyperfine
need vips
need jpegtran
need_cli
build_dir=$(dirname "$(dirname "$PX_CLI")")

data=$BENCH_DATA/editing
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the 6000x4000 photo in $data ..."
  "$IM_CONVERT" -size 1500x1000 -seed 3 plasma:fractal -blur 0x1 -resize 6000x4000! -attenuate 0.3 +noise Gaussian \
    -depth 8 -type TrueColor "$data/photo.ppm"
  "$IM_CONVERT" "$data/photo.ppm" -quality 90 -sampling-factor 2x2 "$data/photo.jpg"
  printf '3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n' > "$data/blur.mat"
  touch "$data/.done"
fi
in=$data/photo.ppm
shm=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$out" "$shm"' EXIT
mkdir -p "$out/px"
ours() { echo "$PX_CLI convert --overwrite --apply $1 --to ppm -o $out/px $in"; }
results=$(mktemp)

# run NAME OURS VIPS MAGICK: the three side by side; outputs are removed before each run
# so no side pays for replacing an existing file.
run() {
  local name=$1 json
  json=$(mktemp)
  hyperfine --warmup 1 --runs "${BENCH_RUNS:-3}" --style none --export-json "$json" \
    --prepare "rm -f $out/px/photo.ppm $out/vips.ppm $out/im.ppm $out/im.pgm $out/vips.pgm" \
    -n ours "$2" -n vips "$3" -n magick "$4" >/dev/null
  echo "$name $(mean_seconds "$json" 0) $(mean_seconds "$json" 1) $(mean_seconds "$json" 2)" >> "$results"
  rm -f "$json"
}

run "blur 3x3" "$(ours blur)" "vips conv $in $out/vips.ppm $data/blur.mat --precision integer" \
  "$IM_CONVERT $in -define convolve:scale=! -convolve 1,1,1,1,1,1,1,1,1 $out/im.ppm"
run "gamma 1.8" "$(ours gamma:1.8)" "vips gamma $in $out/vips.ppm --exponent 1.8" "$IM_CONVERT $in -gamma 1.8 $out/im.ppm"
# vips has no one-step HSL change: HSV there, through its own format in memory-backed files.
run "hue/saturation/lightness" "$(ours hsl:20:10:5)" \
  "sh -c 'vips sRGB2HSV $in $shm/a.v && vips linear $shm/a.v $shm/b.v \"1 1.1 1.05\" \"14 0 0\" --uchar && vips HSV2sRGB $shm/b.v $out/vips.ppm'" \
  "$IM_CONVERT $in -modulate 105,110,111 $out/im.ppm"
run "unsharp mask" "$(ours sharpen:60:1)" "vips sharpen $in $out/vips.ppm --sigma 1" \
  "$IM_CONVERT $in -unsharp 0x1+0.6+0 $out/im.ppm"
run "grey scale" "$(ours grey)" "vips colourspace $in $out/vips.pgm b-w" "$IM_CONVERT $in -colorspace Gray $out/im.pgm"
for f in "l lanczos3 Lanczos" "m mitchell Mitchell"; do
  set -- $f
  ours_cmd=$(ours "resize:2000x1333:$2")
  vips_cmd="vips resize $in $out/vips.ppm 0.3333333333 --kernel $2"
  im_cmd="$IM_CONVERT $in -filter $3 -resize 2000x1333! $out/im.ppm"
  run "resize 1/3 $3" "$ours_cmd" "$vips_cmd" "$im_cmd"
  # The outputs compared for accuracy.
  $ours_cmd && $vips_cmd && $im_cmd
  mv "$out/px/photo.ppm" "$out/px_$1.ppm"; mv "$out/vips.ppm" "$out/vips_$1.ppm"; mv "$out/im.ppm" "$out/im_$1.ppm"
done

echo "24-megapixel RGB photo, PPM in and out, $(nproc) cores; mean seconds of ${BENCH_RUNS:-3} runs"
python3 - "$results" <<'PY'
import os, sys
table = os.environ.get("BENCH_TABLE")
for line in open(sys.argv[1]):
    *name, a, v, m = line.split()
    name, a, v, m = " ".join(name), float(a), float(v), float(m)
    print(f"{name:26s} ours {a:6.2f} s  vips {v:6.2f} s  ratio {a / v:5.2f} (target <= 1.0) "
          f"{'OK  ' if a / v <= 1.0 else 'OVER'}  ImageMagick {m:6.2f} s  ratio {a / m:5.2f}")
    if table:
        with open(table, "a") as f:
            f.write(f"24-MP photo, {name}, PPM in and out\tvips / ImageMagick\t{a / v:.2f} / {a / m:.2f}\t\n")
PY

/usr/bin/python3 - "$out" <<'PY'
import sys
import numpy as np
def ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace(): pos += 1
        if data[pos:pos + 1] == b"#":  # a comment runs to the end of its line
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[pos:end]); pos = end
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos + 1:pos + 1 + w * h * 3], np.uint8).reshape(h, w, 3).astype(np.int32)
d = sys.argv[1]
for f, name in (("l", "Lanczos 3"), ("m", "Mitchell")):
    ours = ppm(f"{d}/px_{f}.ppm")
    for tool in ("vips", "im"):
        mad = np.abs(ours - ppm(f"{d}/{tool}_{f}.ppm")).mean()
        print(f"resize 1/3 {name} vs {'vips' if tool == 'vips' else 'ImageMagick'}: mean absolute difference "
              f"{mad:.2f} grey levels (target <= 1) {'OK' if mad <= 1 else 'OVER'}")
PY

# Lossless turn: the same coded data as jpegtran's, in about the same time.
json=$(mktemp)
hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --style none --export-json "$json" \
  --prepare "rm -f $out/px/photo.jpg $out/jt.jpg" \
  -n ours "$PX_CLI transform --rotate 90 -o $out/px $data/photo.jpg" \
  -n jpegtran "jpegtran -rotate 90 -outfile $out/jt.jpg $data/photo.jpg" >/dev/null
a=$(mean_seconds "$json" 0); b=$(mean_seconds "$json" 1); rm -f "$json"
"$PX_CLI" transform --rotate 90 -o "$out/px" --overwrite "$data/photo.jpg"
jpegtran -rotate 90 -outfile "$out/jt.jpg" "$data/photo.jpg"
same=$(cmp -s "$out/px/photo.jpg" "$out/jt.jpg" && echo "identical bytes" || echo "DIFFERENT bytes")
python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'lossless rotate 90 of a 24-MP JPEG: ours {a:.3f} s, jpegtran {b:.3f} s, ratio {a/b:.2f} (target <= 1.2) {\"OK\" if a/b <= 1.2 else \"OVER\"}; output vs jpegtran: $same')" "$a" "$b"
table_row "Lossless 90-degree turn of a 24-MP JPEG (transform)" "jpegtran -rotate 90" \
  "$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$a" "$b")" "$same"

# Undo: resident memory and times from the library itself.
[ -x "$build_dir/out/undo_bench" ] || nice cmake --build "$build_dir" --target undo_bench >/dev/null
"$build_dir/out/undo_bench"
