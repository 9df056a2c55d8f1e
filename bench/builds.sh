#!/usr/bin/env bash
# Two builds of the command-line tool side by side, on the conversions of the other
# benchmark scripts: each case runs the older build, the newer one and the same
# independent tool in one hyperfine run, and prints both ratios, so a slowdown shows
# even on a busy machine.
#   bench/builds.sh OLD_CLI [NEW_CLI]    (NEW_CLI defaults to this tree's build)
# The data sets are those of conversion.sh, tiff.sh, gif.sh and tga_pnm.sh: run each of
# them once first.
source "$(dirname "$0")/lib.sh"
need hyperfine
old=${1:?usage: bench/builds.sh OLD_CLI [NEW_CLI]}
new=${2:-$PX_CLI}
[ -x "$old" ] && [ -x "$new" ] || { echo "both command-line tools must exist"; exit 1; }

for set in conversion tiff gif tga_pnm; do
  [ -f "$BENCH_DATA/$set/.done" ] || { echo "no $set data: run bench/${set}.sh once first"; exit 1; }
done
profile=$out/profile
mkdir -p "$profile"
mkdir -p "$out/old" "$out/new" "$out/ref"

# side NAME CLI_ARGS REFERENCE_COMMAND: ARGS run with either build (output folder last).
side() {
  local name=$1 args=$2 theirs=$3 json
  json=$(mktemp)
  # Outputs are removed before every run: each side writes new files (the newer tool
  # refuses to replace an output it was not told to replace).
  hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --export-json "$json" --style basic \
    --prepare "rm -rf $out/old/* $out/new/* $out/ref/*" \
    -n old "env PICTORALYNX_CONFIG_DIR=$profile $old $args -o $out/old" \
    -n new "env PICTORALYNX_CONFIG_DIR=$profile $new $args -o $out/new" \
    -n theirs "$theirs" >/dev/null
  python3 - "$name" "$(mean_seconds "$json" 0)" "$(mean_seconds "$json" 1)" "$(mean_seconds "$json" 2)" <<'PY'
import sys
name, a, b, c = sys.argv[1], *map(float, sys.argv[2:])
print(f"{name}: old {a:.3f} s, new {b:.3f} s, theirs {c:.3f} s; ratio old {a / c:.2f}, new {b / c:.2f}, new/old {b / a:.2f}")
PY
  rm -f "$json"
}

# The first 24 photos of the conversion set: the eight pictures as JPEG, PNG and TIFF,
# under names whose outputs do not collide.
photos=("$BENCH_DATA"/conversion/photo0[01]* "$BENCH_DATA"/conversion/photo02[0-3]*)
side "${#photos[@]} photos -> JPEG q80" "convert --format jpeg --set JPEG_ColorSpace=2 --jobs $(nproc) ${photos[*]}" \
  "mogrify -path $out/ref -format jpg -quality 80 ${photos[*]}"
zips=("$BENCH_DATA"/tiff/zip?.tif)
side "Deflate TIFF decode, ${#zips[@]} files of 12 MP" "convert --to tif --set TIFF_Compression=0 --jobs 1 ${zips[*]}" \
  "bash -c 'for f in ${zips[*]}; do tiffcp -c none \$f $out/ref/\$(basename \$f); done'"
lzws=("$BENCH_DATA"/tiff/lzw?.tif)
side "LZW TIFF decode, ${#lzws[@]} files of 12 MP" "convert --to tif --set TIFF_Compression=0 --jobs 1 ${lzws[*]}" \
  "bash -c 'for f in ${lzws[*]}; do tiffcp -c none \$f $out/ref/\$(basename \$f); done'"
tiffs=("$BENCH_DATA"/tiff/set/*.tif)
side "TIFF -> TIFF, ${#tiffs[@]} files" "convert --to tif ${tiffs[*]}" \
  "bash -c 'for f in ${tiffs[*]}; do $IM_CONVERT \$f $out/ref/\$(basename \$f); done'"
gifs=("$BENCH_DATA"/gif/large/*.gif)
side "GIF -> BMP, ${#gifs[@]} palette files of 12 MP" "convert --to bmp ${gifs[*]}" \
  "bash -c 'for f in ${gifs[*]}; do $IM_CONVERT \"\$f[0]\" $out/ref/\$(basename \$f .gif).bmp; done'"
side "GIF -> PNG, ${#gifs[@]} palette files of 12 MP" "convert --to png ${gifs[*]}" \
  "bash -c 'for f in ${gifs[*]}; do $IM_CONVERT \"\$f[0]\" $out/ref/\$(basename \$f .gif).png; done'"
side "GIF -> TIFF, ${#gifs[@]} palette files of 12 MP" "convert --to tif ${gifs[*]}" \
  "bash -c 'for f in ${gifs[*]}; do $IM_CONVERT \"\$f[0]\" $out/ref/\$(basename \$f .gif).tif; done'"
pnms=("$BENCH_DATA"/tga_pnm/*.ppm)
side "PNM -> TGA (raw), ${#pnms[@]} files of 12 MP" "convert --to tga --set TGA_Compressed=0 ${pnms[*]}" \
  "bash -c 'for f in ${pnms[*]}; do $IM_CONVERT \$f -compress None $out/ref/\$(basename \$f .ppm).tga; done'"
