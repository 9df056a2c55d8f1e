#!/usr/bin/env bash
# WebP and AVIF against their reference tools on a 12-megapixel photo (decode and encode,
# same settings, same output format), and a batch of 100 JPEG photos to WebP with 2 jobs
# against ImageMagick and libvips (each also given 2 jobs), all in one run. Each row's goal is
# in its name. ONLY=TEXT runs just the rows whose name holds TEXT (e.g. ONLY=AVIF, ONLY="photos of 3 MP" for the batch rows).
source "$(dirname "$0")/lib.sh"
need hyperfine
need cwebp
need dwebp
need avifenc
need avifdec
need vips
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh (or set PX_CLI)"; exit 1; }

data=$BENCH_DATA/modern
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data/batch"
  echo "making the photos in $data ..."
  "$IM_CONVERT" -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian -type TrueColor \
    -depth 8 "$data/photo.ppm"
  "$IM_CONVERT" "$data/photo.ppm" -define png:compression-level=1 "$data/photo.png"
  cwebp -quiet -q 80 "$data/photo.ppm" -o "$data/photo.webp"
  avifenc -j "$(nproc)" -s 6 --min 25 --max 25 -y 420 "$data/photo.png" "$data/photo.avif" >/dev/null
  for i in $(seq 0 7); do
    "$IM_CONVERT" -size 2048x1536 -seed $((i + 1)) plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian \
      -quality 90 "$data/base$i.jpg"
  done
  for n in $(seq 0 99); do cp "$data/base$((n % 8)).jpg" "$data/batch/$(printf 'photo%03d' "$n").jpg"; done
  touch "$data/.done"
fi

profile=$out/profile
mkdir -p "$profile"
mkdir -p "$out/px" "$out/im" "$out/vips"
cli="env PICTORALYNX_CONFIG_DIR=$profile $PX_CLI"
jobs=$(nproc)
echo "12-megapixel photo; batch of 100 JPEG photos of 3 megapixels; $jobs cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

row() {
  [[ -z "${ONLY:-}" || "$1" == *"$ONLY"* ]] || return 0
  compare "$@"
}

# Decoding: both write the picture as PPM (dwebp) or as a JPEG of quality 90 (avifdec).
row "WebP decode (to PPM) (goal <= 1.1)" "dwebp" \
  "$cli convert --overwrite --to ppm -o $out/px $data/photo.webp" \
  "dwebp -quiet $data/photo.webp -ppm -o $out/ref.ppm"
row "AVIF decode (to JPEG q90) (goal <= 1.1)" "avifdec" \
  "$cli convert --overwrite --to jpg --set JPEG_Quality=90 --set JPEG_ColorSpace=2 -o $out/px $data/photo.avif" \
  "avifdec -j $jobs -q 90 $data/photo.avif $out/ref.jpg"
# Encoding: WebP quality 80, method 4 from PPM; AVIF quantizer 25 (quality 60), speed 6,
# 4:2:0, from PNG.
row "WebP encode (q80, m4) (goal <= 1.1)" "cwebp" \
  "$cli convert --overwrite --to webp --set WEBP_Quality=80 --set WEBP_Method=4 -o $out/px $data/photo.ppm" \
  "cwebp -quiet -q 80 -m 4 $data/photo.ppm -o $out/ref.webp"
row "AVIF encode (q60 = quantizer 25, speed 6) (goal <= 1.1)" "avifenc" \
  "$cli convert --overwrite --to avif --set AVIF_Quality=60 --set AVIF_Speed=6 -o $out/px $data/photo.png" \
  "avifenc -j $jobs -s 6 --min 25 --max 25 -y 420 $data/photo.png $out/ref.avif"

files=("$data"/batch/*.jpg)
# The same 100 files, two at a time on every side, one thread each: our two jobs encode
# single-threaded, so ImageMagick's OpenMP and libvips' worker pool are held to one thread
# per process too (they would otherwise run four threads on the two cores). vips has no
# batch command: it starts once per file.
ours="$cli convert --overwrite --to webp --set WEBP_Quality=80 --jobs 2 -o $out/px ${files[*]}"
row "JPEG -> WebP q80, ${#files[@]} photos of 3 MP, 2 jobs (goal <= 0.5)" "ImageMagick mogrify, 2 processes" "$ours" \
  "bash -c 'printf \"%s\\n\" ${files[*]} | MAGICK_THREAD_LIMIT=1 xargs -P 2 -n 50 mogrify -path $out/im -format webp -quality 80'" \
  "$out/px" "$out/im"
row "JPEG -> WebP q80, ${#files[@]} photos of 3 MP, 2 jobs (goal <= 1.0)" "vips copy, 2 at a time" "$ours" \
  "bash -c 'printf \"%s\\n\" ${files[*]} | VIPS_CONCURRENCY=1 xargs -P 2 -I{} sh -c \"n=\\\$(basename {} .jpg); vips copy {} $out/vips/\\\$n.webp[Q=80]\"'" \
  "$out/px" "$out/vips"
