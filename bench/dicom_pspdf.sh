#!/usr/bin/env bash
# DICOM decoding against dcmtk's dcmj2pnm, and PostScript / PDF writing against libtiff's
# tiff2ps / tiff2pdf, side by side in one run. A small driver linked against our two
# modules only does our side (no other codec has to build).
# Usage: bench/dicom_pspdf.sh [BUILD_DIR]   (default build-dicompdf, configured)
source "$(dirname "$0")/lib.sh"
cd "$BENCH_ROOT"
build=${1:-build-dicompdf}
for tool in hyperfine dcmj2pnm dcmcjpeg dcmcrle tiff2pdf tiff2ps; do need "$tool"; done

cmake --build "$build" --target pxcodec_dicom pxcodec_pspdf pxcodec_lzw -j2 >/dev/null
driver=$build/bench-dicom-pspdf
libs=(codecs/dicom/libpxcodec_dicom.a codecs/pspdf/libpxcodec_pspdf.a codecs/ascii85/libpxascii85.a
      codecs/ccitt/libpxccitt.a codecs/jpeg/libpxcodec_jpeg.a codecs/metadata/libpxmetadata.a
      codecs/jpeg/libpxjpegcore.a codecs/packbits/libpxpackbits.a codecs/lzw/libpxcodec_lzw.a codecs/io/libpxio.a)
c++ -std=c++20 -O2 -I. bench/dicom_pspdf_bench.cpp "${libs[@]/#/$build/}" -ljpeg -lz -o "$driver"

data=$BENCH_DATA/dicom_pspdf
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the DICOM and image set in $data ..."
  python3 - "$data" <<'PY'
import random, struct, sys
out = sys.argv[1]
def el(g, e, vr, val):
    if len(val) % 2: val += b' ' if vr in ('CS', 'IS') else b'\0'
    if vr in ('OB', 'OW'):
        return struct.pack('<HH', g, e) + vr.encode() + b'\0\0' + struct.pack('<I', len(val)) + val
    return struct.pack('<HH', g, e) + vr.encode() + struct.pack('<H', len(val)) + val
def us(e, v): return el(0x28, e, 'US', struct.pack('<H', v))
w = h = 2048
random.seed(1)
# A CT-like 12-bit picture: smooth body, bright rim, noise.
rows = []
for y in range(h):
    base = [int(1000 + 800 * ((x - w / 2) ** 2 + (y - h / 2) ** 2 < (w / 2.5) ** 2) + (x * 3 + y) % 97) for x in range(w)]
    rows.append(struct.pack('<%dH' % w, *[min(4095, v + random.randrange(40)) for v in base]))
d = b'\0' * 128 + b'DICM' + el(2, 1, 'OB', b'\0\1') + el(2, 2, 'UI', b'1.2.840.10008.5.1.4.1.1.2\0') + \
    el(2, 3, 'UI', b'1.2.3.4') + el(2, 0x10, 'UI', b'1.2.840.10008.1.2.1\0')
d += el(8, 0x16, 'UI', b'1.2.840.10008.5.1.4.1.1.2\0') + el(8, 0x18, 'UI', b'1.2.3.4')
d += us(2, 1) + el(0x28, 4, 'CS', b'MONOCHROME2') + us(0x10, h) + us(0x11, w) + us(0x100, 16) + us(0x101, 12) + \
     us(0x102, 11) + us(0x103, 0) + el(0x28, 0x1052, 'DS', b'-1024') + el(0x28, 0x1053, 'DS', b'1')
d += el(0x7fe0, 0x10, 'OW', b''.join(rows))
open(out + '/ct-native.dcm', 'wb').write(d)
PY
  dcmcrle "$data/ct-native.dcm" "$data/ct-rle.dcm" 2>/dev/null
  dcmcjpeg +e1 "$data/ct-native.dcm" "$data/ct-lossless.dcm" 2>/dev/null
  "$IM_CONVERT" -size 3000x2000 -seed 3 plasma:fractal -depth 8 "$data/photo.ppm"
  "$IM_CONVERT" -size 2480x3508 xc:white -fill black -pointsize 40 \
    -draw "text 100,200 'The quick brown fox jumps over the lazy dog 0123456789'" \
    -draw "rectangle 300,600 2100,700" -draw "circle 1240,2000 1240,1400" -monochrome "$data/page.pbm"
  "$IM_CONVERT" "$data/photo.ppm" -compress None "$data/photo.tif"
  "$IM_CONVERT" "$data/page.pbm" -compress None "$data/page.tif"
  "$IM_CONVERT" "$data/page.pbm" -compress Group4 "$data/page-g4.tif"
  touch "$data/.done"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for f in native rle lossless; do
  compare "DICOM $f 2048x2048 12-bit -> PGM (min-max)" \
    "$driver dicom $data/ct-$f.dcm $out/a.pgm" \
    "dcmj2pnm +Wm +op $data/ct-$f.dcm $out/b.pgm" 1.2
done
# Our side also parses the PPM into a bitmap; tiff2ps writes the raw samples as one ASCII85
# stream, without the run-length coding and the per-row blocks of our pages.
compare "PPM 6 MP -> PDF, uncompressed" "$driver pdf $data/photo.ppm $out/a.pdf 0" \
  "tiff2pdf -o $out/b.pdf $data/photo.tif" 2.0
compare "PPM 6 MP -> PostScript, run-length + ASCII85" "$driver ps $data/photo.ppm $out/a.ps 1" \
  "tiff2ps -2 -a $data/photo.tif > $out/b.ps" 6.0
compare "A4 page 300 dpi -> PDF, Group 4 coded here (tiff2pdf copies G4 data)" \
  "$driver pdf $data/page.pbm $out/c.pdf 2" "tiff2pdf -o $out/d.pdf $data/page-g4.tif" 3.0
compare "A4 page 300 dpi -> PostScript, Group 4 + ASCII85" "$driver ps $data/page.pbm $out/c.ps 1" \
  "tiff2ps -2 -a $data/page.tif > $out/d.ps" 1.5
