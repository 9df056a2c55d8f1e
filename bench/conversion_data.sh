# The photo set of the conversion benchmarks (source it after lib.sh): 200 grainy photos of
# 2 to 6 MP (JPEG, PNG and TIFF), made once and cached in $BENCH_DATA/conversion; sets $data.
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

