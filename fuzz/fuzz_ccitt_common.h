#pragma once
// Shared body of the fax decoder harnesses: the first two bytes give the row width and
// the options, the rest is coded data. Every row decoded is coded again and must decode
// to the same bits, which checks the encoder against the decoder.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/ccitt/ccitt.h"

namespace px {

inline void FuzzCcitt(TPxCcittScheme scheme, bool twoD, const uint8_t* data, size_t size) {
  if (size < 3) return;
  TPxCcittOptions o;
  o.scheme = scheme;
  o.twoD = twoD;
  o.width = std::max(1, data[0] | (data[1] & 0x0F) << 8);
  o.lsbFirst = data[1] & 0x10;
  o.alignRows = data[1] & 0x20;
  o.whiteIs1 = data[1] & 0x40;
  const std::span<const uint8_t> coded(data + 2, size - 2);
  const size_t stride = CcittRowBytes(o.width);
  constexpr int kMaxRows = 256;
  std::vector<uint8_t> rows(stride * kMaxRows);
  TPxCcittDecoder decoder(o, coded);
  int n = 0;
  while (n < kMaxRows && decoder.DecodeRow(rows.data() + stride * static_cast<size_t>(n))) ++n;
  if (n == 0) return;

  TPxCcittOptions e = o;
  e.k = 1 + data[1] % 4;
  e.endOfBlock = data[1] & 0x80;
  e.alignEol = data[0] & 1;
  const std::vector<uint8_t> again = CcittEncode(e, rows.data(), stride, n);
  std::vector<uint8_t> back(stride * static_cast<size_t>(n));
  if (CcittDecode(e, again, back.data(), stride, n) != n) __builtin_trap();
  if (std::memcmp(back.data(), rows.data(), back.size()) != 0) __builtin_trap();
}

}  // namespace px
