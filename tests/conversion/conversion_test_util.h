#pragma once
// Small readers of the written files' headers, so the tests can tell which options landed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"

namespace px::test {

// One JPEG marker segment before the scan: its code and its payload (without the length).
struct JpegSegment {
  int code = 0;
  std::vector<uint8_t> data;
};

inline std::vector<JpegSegment> JpegSegments(const std::vector<uint8_t>& f) {
  std::vector<JpegSegment> out;
  size_t p = 2;
  while (p + 4 <= f.size() && f[p] == 0xFF) {
    const int code = f[p + 1];
    const size_t len = static_cast<size_t>(f[p + 2]) << 8 | f[p + 3];
    if (len < 2 || p + 2 + len > f.size()) break;
    out.push_back({code, std::vector<uint8_t>(f.begin() + static_cast<long>(p) + 4, f.begin() + static_cast<long>(p + 2 + len))});
    if (code == 0xDA) break;
    p += 2 + len;
  }
  return out;
}

inline const JpegSegment* FindSegment(const std::vector<JpegSegment>& s, int code) {
  for (const auto& seg : s)
    if (seg.code == code) return &seg;
  return nullptr;
}

// First entry of the first quantisation table: 6 at quality 80, 2 at 95, 16 at 50.
inline int JpegFirstQuant(const std::vector<uint8_t>& file) {
  const auto segs = JpegSegments(file);
  const JpegSegment* dqt = FindSegment(segs, 0xDB);
  return dqt && dqt->data.size() > 1 ? dqt->data[1] : -1;
}

// A tag's first value in the first directory of a TIFF file (SHORT or LONG).
inline std::optional<uint32_t> TiffTag(const std::vector<uint8_t>& f, int tag) {
  if (f.size() < 8) return std::nullopt;
  const bool le = f[0] == 'I';
  auto u16 = [&](size_t p) -> uint32_t { return le ? f[p] | f[p + 1] << 8 : f[p] << 8 | f[p + 1]; };
  auto u32 = [&](size_t p) -> uint32_t { return le ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2); };
  const size_t ifd = u32(4);
  if (ifd + 2 > f.size()) return std::nullopt;
  const size_t n = u16(ifd);
  for (size_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= f.size(); ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (static_cast<int>(u16(e)) != tag) continue;
    return u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
  }
  return std::nullopt;
}

// Loads a file with our reader; the bitmap is empty when the load failed.
inline TPxBitmap LoadImage(const std::string& path, TIOParamsVals* params = nullptr) {
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.LoadFromFile(path);
  if (io.Aborting) bitmap.Free();
  if (params) *params = io.Params;
  return bitmap;
}

inline void SavePattern(const std::string& path, int w = 24, int h = 16) {
  TPxBitmap bmp = MakePattern(w, h);
  TImageIO io(&bmp);
  if (SaverForName(path) == ioUnknown) io.SaveBmpFile(path);  // a name without a known extension
  else io.SaveToFile(path);
}

}  // namespace px::test
