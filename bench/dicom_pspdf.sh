#!/usr/bin/env bash
# DICOM decoding against dcmtk's dcmj2pnm, and PostScript / PDF writing against libtiff's
# tiff2ps / tiff2pdf, one process per file on both sides.
source "$(dirname "$0")/lib.sh"
for tool in dcmj2pnm dcmcjpeg dcmcrle tiff2pdf tiff2ps; do need "$tool"; done
need_cli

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
# dcmj2pnm +Wm stretches the stored range as our reader does.
for f in native rle lossless; do
  compare "DICOM $f 2048 x 2048 12-bit -> PGM" "dcmj2pnm +Wm" \
    "$PX_CLI convert --overwrite --to pgm --jobs 1 -o $out/ours $data/ct-$f.dcm" \
    "dcmj2pnm +Wm +op $data/ct-$f.dcm $out/theirs/ct-$f.pgm" "$out/ours" "$out/theirs"
done
# Both read the picture uncompressed (we a PPM/PBM, they the same as TIFF). tiff2ps writes
# the raw samples as one ASCII85 stream, without the run-length coding and the per-row
# blocks of our pages; tiff2pdf copies Group 4 data it finds instead of coding it.
compare "6-MP RGB -> PDF, uncompressed" "tiff2pdf" \
  "$PX_CLI convert --overwrite --to pdf --set PDF_Compression=0 --jobs 1 -o $out/ours $data/photo.ppm" \
  "tiff2pdf -o $out/theirs/photo.pdf $data/photo.tif" "$out/ours" "$out/theirs"
compare "6-MP RGB -> PostScript, run-length + ASCII85" "tiff2ps -2 -a" \
  "$PX_CLI convert --overwrite --to ps --set PS_Compression=1 --jobs 1 -o $out/ours $data/photo.ppm" \
  "sh -c 'tiff2ps -2 -a $data/photo.tif > $out/theirs/photo.ps'" "$out/ours" "$out/theirs"
compare "A4 300 dpi bilevel -> PDF, Group 4" "tiff2pdf (copies G4 data)" \
  "$PX_CLI convert --overwrite --to pdf --set PDF_Compression=2 --jobs 1 -o $out/ours $data/page.pbm" \
  "tiff2pdf -o $out/theirs/page.pdf $data/page-g4.tif" "$out/ours" "$out/theirs"
compare "A4 300 dpi bilevel -> PostScript, Group 4 + ASCII85" "tiff2ps -2 -a" \
  "$PX_CLI convert --overwrite --to ps --set PS_Compression=1 --jobs 1 -o $out/ours $data/page.pbm" \
  "sh -c 'tiff2ps -2 -a $data/page.tif > $out/theirs/page.ps'" "$out/ours" "$out/theirs"
