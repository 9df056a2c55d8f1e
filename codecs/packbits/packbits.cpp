/*
 * Decodes and encodes PackBits run-length data. Decode fills a fixed output span and reports how
 * much of each side it used. Encode appends to a vector after reserving the worst case.
 */
#include "codecs/packbits/packbits.h"

#include <algorithm>
#include <cstring>

namespace px::packbits {

TDecodeResult Decode(std::span<const uint8_t> in, std::span<uint8_t> out) {
  size_t i = 0, o = 0;
  const size_t n = in.size(), room = out.size();
  while (i < n && o < room) {
    const int header = static_cast<int8_t>(in[i++]);
    if (header >= 0) {
      const size_t count = static_cast<size_t>(header) + 1;
      const size_t take = std::min({count, n - i, room - o});
      std::memcpy(out.data() + o, in.data() + i, take);
      o += take;
      // The input index moves past the whole literal even when the output filled first, so
      // `consumed` counts the dropped bytes too.
      i = std::min(n, i + count);
    } else if (header != -128) {
      if (i >= n) break;
      const size_t take = std::min(static_cast<size_t>(1 - header), room - o);
      std::memset(out.data() + o, in[i++], take);
      o += take;
    }
  }
  return {i, o};
}

void Encode(std::span<const uint8_t> data, std::vector<uint8_t>& out, int minRun) {
  const size_t n = data.size();
  const size_t threshold = static_cast<size_t>(std::clamp(minRun, 2, 128));
  out.reserve(out.size() + WorstCase(n));
  size_t literalStart = 0, i = 0;
  auto flushLiteral = [&](size_t end) {
    while (literalStart < end) {
      const size_t count = std::min<size_t>(end - literalStart, 128);
      out.push_back(static_cast<uint8_t>(count - 1));
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(literalStart),
                 data.begin() + static_cast<std::ptrdiff_t>(literalStart + count));
      literalStart += count;
    }
  };
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= threshold) {
      flushLiteral(i);
      // 257 - run is the repeat header byte: a run of 5 gives 252, which reads back as -4 and is
      // repeated 1 - (-4) = 5 times.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(data[i]);
      i += run;
      literalStart = i;
    } else {
      i += run;
    }
  }
  flushLiteral(n);
}

}  // namespace px::packbits
