#!/usr/bin/env bash
# GIF to BMP conversion against ImageMagick (first frame of each file, as both tools
# convert it; the same process model on both sides), and LZW decode throughput over the
# same files' code streams.
source "$(dirname "$0")/lib.sh"
need mogrify
need gifsicle
need_cli
build_dir=$(dirname "$(dirname "$PX_CLI")")

data=$BENCH_DATA/gif
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data/small" "$data/large"
  echo "making the GIF set in $data ..."
  tmp=$(mktemp -d)
  # Stills: plasma and gradients, 256, 64 and 16 colours, some dithered or interlaced.
  for i in $(seq 1 12); do
    opts=(-colors $((i % 3 == 0 ? 16 : (i % 3 == 1 ? 256 : 64))))
    [ $((i % 2)) -eq 0 ] && opts+=(+dither)
    [ $((i % 4)) -eq 1 ] && opts+=(-interlace GIF)
    "$IM_CONVERT" -size 800x600 -seed "$i" plasma:fractal "${opts[@]}" "$data/small/still$i.gif"
  done
  # Animations: 12 frames of a scrolling picture, optimised by gifsicle into changed
  # rectangles with transparency, and the same unoptimised.
  for i in $(seq 1 6); do
    "$IM_CONVERT" -size 480x360 -seed "$((100 + i))" plasma:fractal -colors 128 "$tmp/base.png"
    for f in $(seq 0 11); do "$IM_CONVERT" "$tmp/base.png" -roll "+$((f * 12))+$((f * 4))" "$tmp/f$(printf %02d "$f").gif"; done
    gifsicle --loopcount=forever -d 8 --colors 256 -O2 "$tmp"/f*.gif > "$data/small/anim$i.gif"
    gifsicle --loopcount=forever -d 8 --colors 256 "$tmp"/f*.gif > "$data/small/animfull$i.gif"
  done
  # Large stills for decoding speed proper (12 MP each).
  for i in 1 2 3; do
    "$IM_CONVERT" -size 4000x3000 -seed "$((200 + i))" plasma:fractal -colors 256 "$data/large/large$i.gif"
  done
  rm -rf "$tmp"
  touch "$data/.done"
fi
small=("$data"/small/*.gif)
large=("$data"/large/*.gif)
first_frames() { local f; for f in "$@"; do printf '%s[0] ' "$f"; done; }

# The same process model on both sides: one process for the whole set, or one per file.
compare "GIF -> BMP, ${#small[@]} files of 0.2-0.5 MP (stills and animations), one process" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to bmp --jobs 1 -o $out/ours ${small[*]}" \
  "mogrify -path $out/theirs -format bmp $(first_frames "${small[@]}")" "$out/ours" "$out/theirs"
compare "GIF -> BMP, ${#small[@]} files of 0.2-0.5 MP, one process per file" "ImageMagick convert" \
  "bash -c 'for f in ${small[*]}; do $PX_CLI convert --overwrite --to bmp --jobs 1 -o $out/ours \$f; done'" \
  "bash -c 'for f in ${small[*]}; do $IM_CONVERT \"\$f[0]\" $out/theirs/\$(basename \$f .gif).bmp; done'" \
  "$out/ours" "$out/theirs"
compare "GIF -> BMP, ${#large[@]} files of 12 MP, one process" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to bmp --jobs 1 -o $out/ours ${large[*]}" \
  "mogrify -path $out/theirs -format bmp $(first_frames "${large[@]}")" "$out/ours" "$out/theirs"

cmake --build "$build_dir" --target gif_lzw_bench >/dev/null
"$build_dir/out/gif_lzw_bench" "${small[@]}" "${large[@]}"
