// Fax encoding: each row becomes its list of changing elements, coded 1-D as runs or
// 2-D against the previous row's list.

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/ccitt/ccitt.h"
#include "codecs/ccitt/ccitt_tables.h"

namespace px {

using namespace ccitt;

namespace {

class BitWriter {
 public:
  void Put(uint32_t bits, int len) {
    acc_ = acc_ << len | bits;
    n_ += len;
    while (n_ >= 8) {
      n_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> n_));
    }
  }
  void Put(Code c) { Put(c.bits, c.len); }
  void AlignToByte() {
    if (n_ & 7) Put(0, 8 - (n_ & 7));
  }
  size_t BitPosition() const { return out_.size() * 8 + static_cast<size_t>(n_); }
  std::vector<uint8_t>& Bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

// First position >= pos whose bit differs from `bit` (0 or 1), or width.
int FindChange(const uint8_t* row, int pos, int width, int bit) {
  const uint8_t skip = bit ? 0xFF : 0x00;
  while (pos < width) {
    const int byte = pos >> 3;
    uint8_t v = static_cast<uint8_t>((row[byte] ^ skip) << (pos & 7));
    if (v) return std::min(pos + std::countl_zero(v), width);
    pos = (byte + 1) << 3;
    // Whole bytes of the same colour.
    const int lastByte = (width - 1) >> 3;
    int b = byte + 1;
    while (b <= lastByte && row[b] == skip) ++b;
    pos = std::max(pos, b << 3);
  }
  return width;
}

}  // namespace

struct TPxCcittEncoder::State {
  TPxCcittOptions opt;
  BitWriter out;
  std::vector<int> ref, cur;
  std::vector<uint8_t> flipped;  // the row in 1 = black form when rows come as 1 = white
  int row = 0;

  explicit State(const TPxCcittOptions& o) : opt(o) {
    opt.width = std::clamp(opt.width, 1, 1 << 20);
    opt.k = std::max(opt.k, 1);
    ref.assign(3, opt.width);
    flipped.resize(CcittRowBytes(opt.width));
  }

  void Changes(const uint8_t* bits) {
    cur.clear();
    int pos = 0, bit = 0;
    for (;;) {
      pos = FindChange(bits, pos, opt.width, bit);
      if (pos >= opt.width) break;
      cur.push_back(pos);
      bit ^= 1;
    }
    cur.push_back(opt.width);
    cur.push_back(opt.width);
    cur.push_back(opt.width);
  }

  void PutRun(int run, int color) {
    while (run > kMaxMakeup) {
      out.Put(kExtMakeup[12]);
      run -= kMaxMakeup;
    }
    if (run >= 64) {
      const int m = run / 64;
      out.Put(m <= 27 ? kMakeup[color][m - 1] : kExtMakeup[m - 28]);
      run -= m * 64;
    }
    out.Put(kTerm[color][run]);
  }

  void Encode1D() {
    int a0 = 0, color = 0;
    for (size_t i = 0; a0 < opt.width; ++i) {
      const int a1 = cur[i];
      PutRun(a1 - a0, color);
      a0 = a1;
      color ^= 1;
    }
  }

  void Encode2D() {
    const int width = opt.width;
    int a0 = -1, color = 0;
    size_t ai = 0, bi = 0;
    while (a0 < width) {
      while (cur[ai] <= a0) ++ai;
      const int a1 = cur[ai];
      while (bi > 0 && ref[bi - 1] > a0) --bi;
      while (ref[bi] <= a0) ++bi;
      if ((bi & 1) != static_cast<size_t>(color)) ++bi;
      const int b1 = ref[bi], b2 = ref[bi + 1];
      if (b2 < a1) {
        out.Put(kModeCode[kPass]);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        static constexpr Mode kByDelta[] = {kVL3, kVL2, kVL1, kV0, kVR1, kVR2, kVR3};
        out.Put(kModeCode[kByDelta[a1 - b1 + 3]]);
        a0 = a1;
        color ^= 1;
      } else {
        const int a2 = cur[ai + 1];
        out.Put(kModeCode[kHorizontal]);
        PutRun(a1 - std::max(a0, 0), color);
        PutRun(a2 - a1, color ^ 1);
        a0 = a2;
      }
    }
  }

  void PutEol() {
    if (opt.alignEol) {
      // Zero fill so that the EOL ends on a byte boundary.
      const int pad = static_cast<int>((8 - (out.BitPosition() + 12) % 8) % 8);
      if (pad) out.Put(0, pad);
    }
    out.Put(kEol);
  }
};

TPxCcittEncoder::TPxCcittEncoder(const TPxCcittOptions& options) : s_(new State(options)) {}
TPxCcittEncoder::~TPxCcittEncoder() { delete s_; }

void TPxCcittEncoder::EncodeRow(const uint8_t* row) {
  State& s = *s_;
  const TPxCcittOptions& o = s.opt;
  if (o.whiteIs1) {
    for (size_t i = 0; i < s.flipped.size(); ++i) s.flipped[i] = static_cast<uint8_t>(~row[i]);
    row = s.flipped.data();
  }
  s.Changes(row);
  switch (o.scheme) {
    case TPxCcittScheme::ModifiedHuffman:
      s.Encode1D();
      s.out.AlignToByte();
      break;
    case TPxCcittScheme::Group3: {
      if (o.alignRows) s.out.AlignToByte();
      if (o.eol) s.PutEol();
      const bool oneD = !o.twoD || s.row % o.k == 0;
      if (o.twoD) s.out.Put(oneD ? 1 : 0, 1);
      if (oneD) s.Encode1D();
      else s.Encode2D();
      break;
    }
    case TPxCcittScheme::Group4:
      if (o.alignRows) s.out.AlignToByte();
      s.Encode2D();
      break;
  }
  s.ref.swap(s.cur);
  ++s.row;
}

std::vector<uint8_t> TPxCcittEncoder::Finish() {
  State& s = *s_;
  const TPxCcittOptions& o = s.opt;
  if (o.endOfBlock) {
    if (o.scheme == TPxCcittScheme::Group3) {
      for (int i = 0; i < 6; ++i) {
        s.PutEol();
        if (o.twoD) s.out.Put(1, 1);
      }
    } else if (o.scheme == TPxCcittScheme::Group4) {
      s.out.Put(kEol);
      s.out.Put(kEol);
    }
  }
  s.out.AlignToByte();
  std::vector<uint8_t> bytes = std::move(s.out.Bytes());
  if (o.lsbFirst) ReverseBitsInPlace(bytes);
  s.out = BitWriter();
  return bytes;
}

std::vector<uint8_t> CcittEncode(const TPxCcittOptions& options, const uint8_t* pixels, size_t stride, int rows) {
  TPxCcittEncoder encoder(options);
  for (int y = 0; y < rows; ++y) encoder.EncodeRow(pixels + stride * static_cast<size_t>(y));
  return encoder.Finish();
}

}  // namespace px
