// Fax decoding. Rows are kept as lists of changing elements (positions where the colour
// changes, starting from white), which is what 2-D coding refers to, and are painted
// into the output row only at the end.

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/ccitt/ccitt.h"
#include "codecs/ccitt/ccitt_tables.h"

namespace px {

using namespace ccitt;

namespace {

// Bits of the data from the most significant end; past the end it reads zeros and
// remembers that it ran out.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : p_(data.data()), size_(data.size()) { Refill(); }

  void Refill() {
    while (avail_ <= 56 && pos_ < size_) {
      acc_ |= static_cast<uint64_t>(p_[pos_++]) << (56 - avail_);
      avail_ += 8;
    }
  }
  uint32_t Peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  void Consume(int n) {
    acc_ <<= n;
    avail_ -= n;
  }
  // True once more bits were consumed than the data holds.
  bool Overrun() const { return avail_ < 0; }
  // No data bit is left (what remains is padding).
  bool AtEnd() const { return avail_ <= 0 && pos_ >= size_; }
  void AlignToByte() {
    if (avail_ > 0) Consume(avail_ & 7);
  }
  bool OnlyZerosLeft() const {
    if (avail_ > 0 && (acc_ >> (64 - avail_)) != 0) return false;
    for (size_t i = pos_; i < size_; ++i)
      if (p_[i]) return false;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int avail_ = 0;
};

// Sets bits [from, to) of a row.
void FillOnes(uint8_t* row, int from, int to) {
  if (from >= to) return;
  int first = from >> 3, last = (to - 1) >> 3;
  const uint8_t headMask = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t tailMask = static_cast<uint8_t>(0xFF00 >> (((to - 1) & 7) + 1));
  if (first == last) {
    row[first] |= headMask & tailMask;
    return;
  }
  row[first] |= headMask;
  if (last > first + 1) std::memset(row + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
  row[last] |= tailMask;
}

}  // namespace

struct TPxCcittDecoder::State {
  TPxCcittOptions opt;
  std::vector<uint8_t> reversed;  // the data in MSB-first order when it is LSB-first
  BitReader bits;
  std::vector<int> ref, cur;      // changing elements of the previous and current row
  bool firstRow = true;
  bool ended = false;

  State(const TPxCcittOptions& o, std::span<const uint8_t> data) : opt(o), bits(Prepare(o, data)) {
    ref.reserve(static_cast<size_t>(opt.width) + 4);
    cur.reserve(static_cast<size_t>(opt.width) + 4);
    SetWhiteReference();
  }

  std::span<const uint8_t> Prepare(const TPxCcittOptions& o, std::span<const uint8_t> data) {
    if (!o.lsbFirst) return data;
    reversed.assign(data.begin(), data.end());
    ReverseBitsInPlace(reversed);
    return reversed;
  }

  void SetWhiteReference() {
    ref.assign(3, opt.width);
  }

  // Appends a changing element; two at the same place cancel (a zero-length run).
  void Change(int pos) {
    if (!cur.empty() && cur.back() == pos) cur.pop_back();
    else cur.push_back(pos);
  }

  // One run of `color`: make-up codes, then a terminating code. -1 on a bad code or an
  // EOL inside the row.
  int ReadRun(int color) {
    const RunEntry* table = RunTable(color);
    int total = 0;
    for (;;) {
      bits.Refill();
      const RunEntry e = table[bits.Peek(kRunLookupBits)];
      if (e.run < 0) return -1;
      bits.Consume(e.len);
      if (bits.Overrun()) return -1;
      total += e.run;
      if (e.run < 64) return total;
      if (total > (1 << 24)) return -1;
    }
  }

  // 1-D row into `cur`. False on a bad code.
  bool Decode1D() {
    const int width = opt.width;
    int a0 = 0, color = 0;
    while (a0 < width) {
      const int run = ReadRun(color);
      if (run < 0) return false;
      a0 = std::min(a0 + run, width);
      if (a0 < width) Change(a0);
      color ^= 1;
    }
    return true;
  }

  // 2-D row against `ref` into `cur`. False on a bad code.
  bool Decode2D() {
    const int width = opt.width;
    const ModeEntry* modes = ModeTable();
    int a0 = -1, color = 0;
    size_t bi = 0;
    while (a0 < width) {
      // b1: first changing element of the reference row right of a0 whose colour is the
      // opposite of a0's (even elements turn white to black); b2 the one after it.
      while (bi > 0 && ref[bi - 1] > a0) --bi;
      while (ref[bi] <= a0) ++bi;
      if ((bi & 1) != static_cast<size_t>(color)) ++bi;
      const int b1 = ref[bi], b2 = ref[bi + 1];

      bits.Refill();
      const ModeEntry m = modes[bits.Peek(kModeLookupBits)];
      if (m.mode == kModeInvalid || m.mode >= kExtension) return false;
      bits.Consume(m.len);
      if (bits.Overrun()) return false;
      switch (m.mode) {
        case kPass:
          a0 = b2;
          break;
        case kHorizontal: {
          const int start = std::max(a0, 0);
          const int r1 = ReadRun(color);
          if (r1 < 0) return false;
          const int r2 = ReadRun(color ^ 1);
          if (r2 < 0) return false;
          const int a1 = std::min(start + r1, width);
          const int a2 = std::min(a1 + r2, width);
          if (a1 < width) Change(a1);
          if (a2 < width) Change(a2);
          a0 = a2;
          break;
        }
        default: {
          static constexpr int kDelta[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
          const int a1 = b1 + kDelta[m.mode];
          if (a1 < 0 || a1 <= a0 || a1 > width) return false;
          if (a1 < width) Change(a1);
          a0 = a1;
          color ^= 1;
          break;
        }
      }
    }
    return true;
  }

  // Consumes an EOL (with any zero fill before it) when one comes next. Returns 1 for an
  // EOL, 0 for none, -1 when only zeros were left.
  int SkipEol() {
    bits.Refill();
    if (bits.Peek(12) == 1) {
      bits.Consume(12);
      return 1;
    }
    if (bits.Peek(12) != 0) return 0;
    // Fill: zeros up to the 1 that ends the EOL.
    for (;;) {
      bits.Refill();
      if (bits.AtEnd()) return -1;
      const uint32_t top = bits.Peek(32);
      if (top == 0) {
        bits.Consume(32);
        continue;
      }
      bits.Consume(__builtin_clz(top) + 1);
      return bits.Overrun() ? -1 : 1;
    }
  }

  // After a damaged row: skips to the next EOL (left unconsumed). False when none is left.
  bool Resync() {
    for (;;) {
      bits.Refill();
      if (bits.AtEnd()) return false;
      const uint32_t next = bits.Peek(12);
      if (next == 1) return true;
      if (next == 0) return !bits.OnlyZerosLeft();  // fill before an EOL, or the padded end
      bits.Consume(1);
    }
  }

  void Paint(uint8_t* row) const {
    const size_t n = CcittRowBytes(opt.width);
    std::memset(row, 0, n);
    const size_t count = cur.size();
    for (size_t i = 0; i < count; i += 2) FillOnes(row, cur[i], i + 1 < count ? cur[i + 1] : opt.width);
    if (opt.whiteIs1) {
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~row[i]);
      if (opt.width & 7) row[n - 1] &= static_cast<uint8_t>(0xFF00 >> (opt.width & 7));
    }
  }

  void EndRow() {
    ref.swap(cur);
    ref.push_back(opt.width);
    ref.push_back(opt.width);
    ref.push_back(opt.width);
    cur.clear();
  }
};

TPxCcittDecoder::TPxCcittDecoder(const TPxCcittOptions& options, std::span<const uint8_t> data) {
  TPxCcittOptions o = options;
  o.width = std::clamp(o.width, 1, 1 << 20);
  s_ = new State(o, data);
}

TPxCcittDecoder::~TPxCcittDecoder() { delete s_; }

bool TPxCcittDecoder::DecodeRow(uint8_t* row) {
  State& s = *s_;
  s.cur.clear();
  auto stop = [&](const char* why) {
    s.Paint(row);
    s.ended = true;
    error_ = why;
    return false;
  };
  if (s.ended) return stop(error_.empty() ? "" : error_.c_str());

  const TPxCcittOptions& o = s.opt;
  bool ok = true;
  switch (o.scheme) {
    case TPxCcittScheme::ModifiedHuffman:
      if (!s.firstRow) s.bits.AlignToByte();
      if (s.bits.AtEnd()) return stop("");
      ok = s.Decode1D();
      break;
    case TPxCcittScheme::Group4: {
      if (o.alignRows && !s.firstRow) s.bits.AlignToByte();
      s.bits.Refill();
      if (s.bits.AtEnd()) return stop("");
      if (s.bits.Peek(12) == 1) return stop("");  // end of facsimile block
      if (s.bits.Peek(kModeLookupBits) == 0 && s.bits.OnlyZerosLeft()) return stop("");
      ok = s.Decode2D();
      break;
    }
    case TPxCcittScheme::Group3: {
      if (o.alignRows && !s.firstRow) s.bits.AlignToByte();
      int eol = s.SkipEol();
      if (eol == 1) {
        // A second EOL at once (after the tag bit in 2-D data) is the return to control
        // that ends the page; a row cannot begin with twelve zero bits. Some writers
        // put an extra EOL before the first row.
        s.bits.Refill();
        while (eol == 1 && (o.twoD ? s.bits.Peek(13) & 0xFFF : s.bits.Peek(12)) <= 1) {
          if (!s.firstRow) return stop("");
          if (o.twoD) s.bits.Consume(1);
          eol = s.SkipEol();
          s.bits.Refill();
        }
      }
      if (eol < 0 || s.bits.AtEnd()) return stop("");
      bool oneD = true;
      if (o.twoD) {
        s.bits.Refill();
        oneD = s.bits.Peek(1) == 1;
        s.bits.Consume(1);
      }
      ok = oneD ? s.Decode1D() : s.Decode2D();
      if (!ok) {
        if (s.bits.Overrun()) return stop("the coded data ends inside a row");
        // Keep what this row gave and pick up again at the next EOL.
        ++damaged_;
        s.Paint(row);
        s.EndRow();
        s.firstRow = false;
        if (!s.Resync()) s.ended = true;
        return true;
      }
      break;
    }
  }
  if (!ok) return stop(s.bits.Overrun() ? "the coded data ends inside a row" : "invalid code in the fax data");
  s.Paint(row);
  s.EndRow();
  s.firstRow = false;
  return true;
}

int CcittDecode(const TPxCcittOptions& options, std::span<const uint8_t> data, uint8_t* pixels, size_t stride,
                int rows, std::string* error) {
  TPxCcittDecoder decoder(options, data);
  for (int y = 0; y < rows; ++y) {
    if (!decoder.DecodeRow(pixels + stride * static_cast<size_t>(y))) {
      if (error) *error = decoder.Error();
      return y;
    }
  }
  return rows;
}

uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void ReverseBitsInPlace(std::span<uint8_t> bytes) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = ReverseBits(static_cast<uint8_t>(i));
    return t;
  }();
  for (auto& b : bytes) b = table[b];
}

}  // namespace px
