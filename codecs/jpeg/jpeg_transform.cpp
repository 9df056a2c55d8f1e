// Lossless transforms through libturbojpeg's transform API, and the EXIF block turned with
// the image: orientation reset, pixel dimensions and thumbnail updated.

#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "codecs/io/lossless_jpeg.h"
#include "codecs/jpeg/jpeg.h"

namespace px {

namespace {

// The sentinel that Entry and NextPointer return for "absent".
constexpr size_t kNone = static_cast<size_t>(-1);

// tjInitTransform can return null, so every user checks h before using it.
struct THandle {
  tjhandle h = tjInitTransform();
  ~THandle() {
    if (h) tjDestroy(h);
  }
};

// A value outside the listed cases falls back to no operation.
int TjOp(TJpegTransform t) {
  switch (t) {
    case TJpegTransform::None: return TJXOP_NONE;
    case TJpegTransform::FlipHorizontal: return TJXOP_HFLIP;
    case TJpegTransform::FlipVertical: return TJXOP_VFLIP;
    case TJpegTransform::Transpose: return TJXOP_TRANSPOSE;
    case TJpegTransform::Transverse: return TJXOP_TRANSVERSE;
    case TJpegTransform::Rotate90: return TJXOP_ROT90;
    case TJpegTransform::Rotate180: return TJXOP_ROT180;
    case TJpegTransform::Rotate270: return TJXOP_ROT270;
  }
  return TJXOP_NONE;
}

bool SwapsAxes(TJpegTransform t) {
  return t == TJpegTransform::Transpose || t == TJpegTransform::Transverse || t == TJpegTransform::Rotate90 ||
         t == TJpegTransform::Rotate270;
}

// A marker segment before the first scan: where it starts and its payload.
struct TSegment {
  // start is the 0xFF byte, payload follows the marker and its two length bytes, and end is just
  // past the segment. For example, APP1 at p = 2 with length 16 gives payload 6 and end 20.
  size_t start = 0, payload = 0, end = 0;
  uint8_t code = 0;
};

// The segments between SOI and SOS; false when the data does not look like a JPEG.
bool Segments(std::span<const uint8_t> d, std::vector<TSegment>& out) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t p = 2;
  // A tail shorter than four bytes ends the walk with true and the segments found so far.
  while (p + 4 <= d.size()) {
    if (d[p] != 0xFF) return false;
    const uint8_t code = d[p + 1];
    // Repeated 0xFF fill bytes are stepped over one at a time.
    if (code == 0xFF) {
      ++p;
      continue;
    }
    // The walk stops at SOS or EOI, so segments after the first scan are never listed.
    if (code == 0xDA || code == 0xD9) return true;
    const size_t len = static_cast<size_t>(d[p + 2]) << 8 | d[p + 3];
    // The length counts its own two bytes, so a value below 2, or one that runs past the data, is
    // refused.
    if (len < 2 || p + 2 + len > d.size()) return false;
    out.push_back({p, p + 4, p + 2 + len, code});
    p += 2 + len;
  }
  return true;
}

bool IsExif(std::span<const uint8_t> d, const TSegment& s) {
  // At least 14 payload bytes are required: the 6-byte signature plus the 8-byte TIFF header.
  return s.code == 0xE1 && s.end - s.payload >= 14 && std::memcmp(d.data() + s.payload, "Exif\0\0", 6) == 0;
}

// Bounds-checked access to a TIFF structure in either byte order.
class TTiff {
 public:
  explicit TTiff(std::vector<uint8_t> bytes) : t_(std::move(bytes)) {
    valid_ = t_.size() >= 8 && ((t_[0] == 'I' && t_[1] == 'I') || (t_[0] == 'M' && t_[1] == 'M'));
    be_ = valid_ && t_[0] == 'M';
  }
  bool Valid() const { return valid_; }
  std::vector<uint8_t>& Bytes() { return t_; }
  // Written as a subtraction so that `off + n` cannot overflow.
  bool Has(size_t off, size_t n) const { return off <= t_.size() && n <= t_.size() - off; }
  // Out-of-range reads give 0. A bad IFD offset thus becomes 0, which Entry and NextPointer treat
  // as absent.
  uint32_t U16(size_t o) const { return Has(o, 2) ? (be_ ? t_[o] << 8 | t_[o + 1] : t_[o + 1] << 8 | t_[o]) : 0; }
  uint32_t U32(size_t o) const {
    return Has(o, 4) ? (be_ ? U16(o) << 16 | U16(o + 2) : U16(o + 2) << 16 | U16(o)) : 0;
  }
  void Put16(size_t o, uint32_t v) {
    if (!Has(o, 2)) return;
    t_[o + (be_ ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    t_[o + (be_ ? 1 : 0)] = static_cast<uint8_t>(v);
  }
  void Put32(size_t o, uint32_t v) {
    Put16(o + (be_ ? 0 : 2), v >> 16);
    Put16(o + (be_ ? 2 : 0), v & 0xFFFF);
  }
  size_t FirstIfd() const { return U32(4); }
  // The entry of `tag` in the directory at `ifd`, or kNone.
  size_t Entry(size_t ifd, uint16_t tag) const {
    // Offset 0 means "no directory".
    if (ifd == 0 || !Has(ifd, 2)) return kNone;
    const size_t n = U16(ifd);
    // The scan stops at the first entry that would run past the data, even if the declared count
    // is larger.
    for (size_t i = 0; i < n && Has(ifd + 2 + 12 * i, 12); ++i)
      if (U16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
    return kNone;
  }
  // Where the directory's next-directory offset is stored, or kNone.
  size_t NextPointer(size_t ifd) const {
    if (ifd == 0 || !Has(ifd, 2)) return kNone;
    const size_t at = ifd + 2 + 12 * U16(ifd);
    return Has(at, 4) ? at : kNone;
  }
  // A single SHORT or LONG value.
  uint32_t Value(size_t e) const { return U16(e + 2) == 3 ? U16(e + 8) : U32(e + 8); }
  // Entries of any type other than SHORT or LONG are left unchanged.
  void SetValue(size_t e, uint32_t v) {
    if (U16(e + 2) == 3) Put16(e + 8, v);
    else if (U16(e + 2) == 4) Put32(e + 8, v);
  }

 private:
  std::vector<uint8_t> t_;
  bool valid_ = false, be_ = false;
};

bool RunTransform(std::span<const uint8_t> in, TJpegTransform op, int options, std::vector<uint8_t>& out,
                  std::string& error) {
  THandle tj;
  if (!tj.h) {
    error = "cannot start the JPEG transformer";
    return false;
  }
  // Zero-initialised so that no crop region or custom filter is applied.
  tjtransform xf{};
  xf.op = TjOp(op);
  xf.options = options;
  unsigned char* dst = nullptr;
  unsigned long dstSize = 0;
  // Damaged data stops the transform rather than producing a damaged copy.
  const int rc = tjTransform(tj.h, in.data(), in.size(), 1, &dst, &dstSize, &xf, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
  if (rc != 0) {
    // The message is taken while the handle still exists.
    error = tjGetErrorStr2(tj.h);
    if (dst) tjFree(dst);
    return false;
  }
  // The output was allocated by turbojpeg, so it is copied and released with tjFree.
  out.assign(dst, dst + dstSize);
  tjFree(dst);
  return true;
}

bool IsProgressive(std::span<const uint8_t> d) {
  // The frame header follows the markers Segments() walks.
  std::vector<TSegment> segs;
  // The result is ignored, so segments found before any damage are still checked.
  Segments(d, segs);
  for (const auto& s : segs)
    if (s.code == 0xC2 || s.code == 0xC6 || s.code == 0xCA || s.code == 0xCE) return true;
  return false;
}

int ExifOrientationOf(std::span<const uint8_t> jpeg) {
  std::vector<TSegment> segs;
  // Returns 1 whenever there is no EXIF segment, the TIFF header is invalid, or the value lies
  // outside 1..8.
  if (!Segments(jpeg, segs)) return 1;
  for (const auto& s : segs) {
    if (!IsExif(jpeg, s)) continue;
    // The TIFF data starts after the six bytes "Exif\0\0".
    TTiff t(std::vector<uint8_t>(jpeg.begin() + static_cast<long>(s.payload) + 6, jpeg.begin() + static_cast<long>(s.end)));
    if (!t.Valid()) return 1;
    // Tag 0x0112 is Orientation in IFD0.
    const size_t e = t.Entry(t.FirstIfd(), 0x0112);
    const uint32_t o = e == kNone ? 1 : t.Value(e);
    return o >= 1 && o <= 8 ? static_cast<int>(o) : 1;
  }
  return 1;
}

// Updates the EXIF block of a transformed file: orientation, dimensions, thumbnail.
void FixExif(std::vector<uint8_t>& jpeg, TJpegTransform op, bool resetOrientation) {
  std::vector<TSegment> segs;
  if (!Segments(jpeg, segs)) return;
  for (const auto& s : segs) {
    if (!IsExif(jpeg, s)) continue;
    TTiff t(std::vector<uint8_t>(jpeg.begin() + static_cast<long>(s.payload) + 6, jpeg.begin() + static_cast<long>(s.end)));
    if (!t.Valid()) return;
    const size_t ifd0 = t.FirstIfd();
    if (resetOrientation) {
      const size_t e = t.Entry(ifd0, 0x0112);
      if (e != kNone) t.SetValue(e, 1);
    }
    // The pixel dimensions of the new frame.
    THandle tj;
    int w = 0, h = 0, sub = 0, cs = 0;
    // These are the dimensions of the transformed stream, which trimming or an axis swap may have
    // changed.
    if (tj.h && tjDecompressHeader3(tj.h, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) == 0) {
      // 0x8769 points to the Exif IFD, whose tags 0xA002 and 0xA003 hold the pixel width and
      // height.
      const size_t exif = t.Entry(ifd0, 0x8769);
      if (exif != kNone) {
        const size_t sub0 = t.Value(exif);
        if (size_t e = t.Entry(sub0, 0xA002); e != kNone) t.SetValue(e, static_cast<uint32_t>(w));
        if (size_t e = t.Entry(sub0, 0xA003); e != kNone) t.SetValue(e, static_cast<uint32_t>(h));
      }
    }
    // The thumbnail turns with the image; one that cannot is dropped rather than left
    // showing the old orientation.
    const size_t next = t.NextPointer(ifd0);
    // Offset 0 stands for a missing IFD1, and Entry treats it as absent.
    const size_t ifd1 = next == kNone ? 0 : t.U32(next);
    // 0x0201 is the thumbnail's offset and 0x0202 its length.
    const size_t offE = t.Entry(ifd1, 0x0201), lenE = t.Entry(ifd1, 0x0202);
    if (offE != kNone && lenE != kNone && op != TJpegTransform::None) {
      const size_t off = t.Value(offE), len = t.Value(lenE);
      std::vector<uint8_t> thumb;
      std::string ignored;
      bool placed = false;
      if (t.Has(off, len) && len > 0 &&
          RunTransform(std::span<const uint8_t>(t.Bytes().data() + off, len), op, TJXOPT_TRIM, thumb, ignored)) {
        auto& b = t.Bytes();
        size_t at = off;
        // A thumbnail that fits stays at its old offset. A larger one overwrites in place if the
        // old one ended the block; otherwise it is appended at the next even offset, so a block
        // size of 1001 gives 1002.
        if (thumb.size() > len) at = off + len == b.size() ? off : (b.size() + 1) & ~size_t{1};
        // The segment length field is 16 bits and also counts the 6 signature bytes and its own 2.
        if (at + thumb.size() + 6 + 2 <= 65535) {
          if (b.size() < at + thumb.size()) b.resize(at + thumb.size());
          std::memcpy(b.data() + at, thumb.data(), thumb.size());
          t.SetValue(offE, static_cast<uint32_t>(at));
          t.SetValue(lenE, static_cast<uint32_t>(thumb.size()));
          placed = true;
        }
      }
      // Zeroing IFD0's next pointer makes IFD1, and with it the thumbnail, unreachable.
      if (!placed) t.Put32(next, 0);
    }
    // Splice the new block in place of the old one.
    const auto& tiff = t.Bytes();
    std::vector<uint8_t> out;
    out.reserve(jpeg.size() + tiff.size());
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<long>(s.start));
    // The length covers the TIFF bytes, the 6 signature bytes and the 2 length bytes themselves.
    const size_t len = tiff.size() + 6 + 2;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    // Everything after the old segment is copied unchanged.
    out.insert(out.end(), jpeg.begin() + static_cast<long>(s.end), jpeg.end());
    jpeg = std::move(out);
    // Only the first EXIF segment is rewritten.
    return;
  }
}

bool Transform(std::span<const uint8_t> in, TJpegTransform op, const TJpegTransformOptions& options,
               std::vector<uint8_t>& out, std::string& error) {
  std::vector<TSegment> segs;
  if (!Segments(in, segs)) {
    error = "not a JPEG file";
    return false;
  }
  const int orientation = ExifOrientationOf(in);
  // With upright set, the stored orientation is applied first, so the output pixels stand upright
  // after op.
  const TJpegTransform total = options.upright ? ComposeTransforms(OrientationTransform(orientation), op) : op;
  int flags = 0;
  if (options.edges == TJpegEdgeBlocks::Refuse) flags |= TJXOPT_PERFECT;
  if (options.edges == TJpegEdgeBlocks::Trim) flags |= TJXOPT_TRIM;
  // Progressive input stays progressive.
  if (IsProgressive(in)) flags |= TJXOPT_PROGRESSIVE;
  if (!RunTransform(in, total, flags, out, error)) {
    // turbojpeg's message is replaced only when it mentions "perfect".
    if (options.edges == TJpegEdgeBlocks::Refuse && error.find("perfect") != std::string::npos)
      error = "the image's width or height is not a multiple of its coding unit, so its edge cannot be turned "
              "losslessly (trim the edge to allow it)";
    return false;
  }
  // The orientation is reset only when it was applied, that is, when upright is set and the
  // source's orientation was not already 1.
  FixExif(out, total, options.upright && orientation != 1);
  return true;
}

}  // namespace

// Hands the lossless transform and the orientation reader to InstallJpegTransformer.
void InstallJpegLosslessTransform() {
  InstallJpegTransformer({&Transform, &ExifOrientationOf});
}

}  // namespace px
