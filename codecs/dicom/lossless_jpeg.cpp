/*
 * Decodes a JPEG stream that uses either the lossless Huffman-coded process or the sequential DCT
 * process into interleaved 16-bit samples in a TPxLosslessJpegImage. Decode resets the image and
 * runs a Decoder. The Decoder walks the markers in stream order, recording tables, the restart
 * interval and the single frame header. It decodes each scan through a BitReader that starts at
 * the scan's data and reports where the next marker begins. Lossless scans predict samples
 * straight into the interleaved buffer, while sequential scans inverse-transform 8x8 blocks into
 * per-component planes that Upsample spreads over the pixels. Failures throw either TPxDataError
 * or a Stop carrying the count of usable leading rows, and Decode turns both into image.error and
 * image.rows.
 */
#include "codecs/dicom/lossless_jpeg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "codecs/io/errors.h"
#include "codecs/io/limits.h"

namespace px {

namespace {

// A canonical Huffman table. Codes of up to 8 bits resolve through `fast` in one lookup; longer
// codes are found by comparing their leading bits against maxCode for each length.
struct HuffmanTable {
  bool defined = false;
  std::array<int32_t, 18> maxCode{};  // largest code of each length, -1 when none
  std::array<int32_t, 17> valPtr{};   // index in `values` of the first code of each length
  // Smallest code of each length, so the value of code c of length l is values[valPtr[l] + c -
  // minCode[l]].
  std::array<int32_t, 17> minCode{};
  std::array<uint8_t, 256> values{};
  // First 8 bits -> (length << 8 | value); 0 when the code is longer.
  std::array<uint16_t, 256> fast{};
};

// Reads the entropy-coded bytes of a scan: undoes 0xFF 0x00 stuffing, stops at any
// marker and feeds zero bits after it (counted, so running out of data shows).
class BitReader {
 public:
  // pos is the offset of the first entropy-coded byte, just after the scan header.
  BitReader(std::span<const uint8_t> data, size_t pos) : data_(data), pos_(pos) {}

  // Returns the next 16 bits without consuming them; bits past the data or past a marker come back
  // as zeros from Fill.
  uint32_t Peek16() {
    Fill(16);
    return static_cast<uint32_t>(buf_ >> (count_ - 16)) & 0xFFFF;
  }
  // Has no bounds check: callers skip only bits already buffered by Peek16 or Fill.
  void Skip(int n) {
    count_ -= n;
    consumed_ += static_cast<uint64_t>(n);
  }
  // Returns n bits, most significant first, e.g. n = 3 over the bits 101 gives 5.
  uint32_t Bits(int n) {
    if (n == 0) return 0;
    Fill(n);
    const uint32_t v = static_cast<uint32_t>(buf_ >> (count_ - n)) & ((1u << n) - 1);
    Skip(n);
    return v;
  }
  // True when more bits were used than the data held.
  bool Overrun() const { return consumed_ > real_; }

  // Drops the rest of the current byte and steps over a restart marker. False when none
  // is there (the data is damaged; decoding goes on).
  bool Restart() {
    // The counters restart so that Overrun judges only the new restart interval.
    buf_ = 0;
    count_ = 0;
    consumed_ = real_ = 0;
    // When atMarker_ is set, Fill has already stopped at the marker and pos_ is on its 0xFF.
    if (!atMarker_) {
      // Nothing of the marker was read yet: it follows the current byte.
      while (pos_ < data_.size() && data_[pos_] != 0xFF) ++pos_;
    }
    while (pos_ + 1 < data_.size() && data_[pos_] == 0xFF && data_[pos_ + 1] == 0xFF) ++pos_;
    atMarker_ = false;
    // Only the restart markers 0xD0 to 0xD7 are consumed here.
    if (pos_ + 1 < data_.size() && data_[pos_] == 0xFF && data_[pos_ + 1] >= 0xD0 && data_[pos_ + 1] <= 0xD7) {
      pos_ += 2;
      return true;
    }
    return false;
  }

  // Where the next marker after the scan's data starts.
  size_t EndPosition() {
    // A 0xFF followed by 0x00 (stuffing), by 0xFF (fill) or by a restart code does not end the
    // scan. If no marker follows, the result is the last byte's position.
    if (atMarker_) return pos_;
    while (pos_ + 1 < data_.size() && !(data_[pos_] == 0xFF && data_[pos_ + 1] != 0 && data_[pos_ + 1] != 0xFF &&
                                      !(data_[pos_ + 1] >= 0xD0 && data_[pos_ + 1] <= 0xD7)))
      ++pos_;
    return pos_;
  }

 private:
  // Appends whole bytes at the low end until at least `need` bits are buffered. At a marker or at
  // the end of the data it appends zero bytes without raising real_, so Overrun can tell padding
  // from data.
  void Fill(int need) {
    while (count_ < need) {
      uint8_t byte = 0;
      if (!atMarker_ && pos_ < data_.size()) {
        byte = data_[pos_];
        if (byte == 0xFF) {
          size_t next = pos_ + 1;
          while (next < data_.size() && data_[next] == 0xFF) ++next;  // fill bytes
          // 0xFF 0x00 stands for one data byte 0xFF; any fill bytes before the 0x00 are dropped
          // with it.
          if (next < data_.size() && data_[next] == 0x00) {
            pos_ = next + 1;
            real_ += 8;
          } else {
            // pos_ is left on the last 0xFF before the marker code, where Restart and EndPosition
            // look for it.
            pos_ = next - 1;  // the marker's 0xFF
            atMarker_ = true;
            byte = 0;
          }
        } else {
          ++pos_;
          real_ += 8;
        }
      }
      buf_ = buf_ << 8 | byte;
      count_ += 8;
    }
  }

  std::span<const uint8_t> data_;
  size_t pos_;
  uint64_t buf_ = 0;
  int count_ = 0;
  uint64_t consumed_ = 0, real_ = 0;
  bool atMarker_ = false;
};

// A frame component. `table` selects its DC table, which is the only table in the lossless
// process. `prediction` is the running DC value of a sequential scan, reset at each scan start and
// restart.
struct Component {
  int id = 0;
  int table = 0;
  bool decoded = false;
  // Sequential DCT only.
  int h = 1, v = 1, quant = 0, acTable = 0;
  int blocksWide = 0, blocksHigh = 0;
  int prediction = 0;
  std::vector<uint16_t> plane;  // blocksWide * 8 samples a row
};

// Zigzag position k -> natural index.
constexpr std::array<uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// c[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16): one pass of the separable inverse DCT.
const std::array<std::array<double, 8>, 8>& IdctTable() {
  // Built once, on the first call.
  static const auto table = [] {
    std::array<std::array<double, 8>, 8> c{};
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u)
        c[static_cast<size_t>(x)][static_cast<size_t>(u)] =
            (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16);
    return c;
  }();
  return table;
}

// Parses a whole stream into img_. Lossless and sequential modes share the marker walk and table
// parsing but use separate scan paths.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> data, TPxLosslessJpegImage& image, size_t maxBytes, bool sequential)
      : data_(data), img_(image), maxBytes_(maxBytes), sequential_(sequential) {}

  // Returns only at the end-of-image marker; a stream that runs out of bytes throws from U8
  // instead.
  void Run() {
    // The stream must open with the start-of-image marker FF D8.
    if (U8() != 0xFF || U8() != 0xD8) throw TPxDataError("not a JPEG stream");
    for (;;) {
      const int marker = NextMarker();
      switch (marker) {
        case 0xC3:
          if (sequential_) throw TPxDataError("not a sequential DCT JPEG stream");
          Frame(marker);
          break;
        case 0xC0:
        case 0xC1:
          if (!sequential_) throw TPxDataError("not a lossless Huffman-coded JPEG stream");
          Frame(marker);
          break;
        case 0xDB: QuantisationTables(); break;
        case 0xC4: HuffmanTables(); break;
        case 0xDD:
          Length(4);
          // The interval holds for every later scan; zero turns restarts off.
          img_.restartInterval = U16();
          break;
        case 0xDA: Scan(); break;
        case 0xD9: Finish(); return;
        case 0xC2: case 0xC5: case 0xC6: case 0xC7:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
          throw TPxDataError(sequential_ ? "not a sequential Huffman-coded JPEG stream"
                                         : "not a lossless Huffman-coded JPEG stream");
        case 0xDC: throw TPxDataError("a DNL marker is not supported");
        // Any other segment, such as application data or comments, is skipped by its length.
        default: Skip(Length(2) - 2); break;
      }
    }
  }

  // After a clean end every component must have been decoded.
  void Finish() {
    // The clean end is accepted only when a frame was read and each of its components was decoded
    // by some scan.
    if (!frame_) throw TPxDataError("no frame header");
    for (const Component& c : comps_)
      if (!c.decoded) throw TPxDataError("a component has no scan");
    // Sequential samples live in the component planes until this point, whereas lossless scans
    // wrote into samples directly.
    if (sequential_) Upsample(img_.height);
    img_.rows = img_.height;
  }

  // The component planes into the interleaved samples, each component repeated over
  // the pixels it covers.
  void Upsample(int rows) {
    // A plane sample is picked by scaling the pixel position by the component's factor over the
    // largest one. For example, with h = 1 and maxH_ = 2, pixel x = 5 reads src[2], so each plane
    // sample covers two pixels.
    const int w = img_.width, nc = img_.components;
    for (int c = 0; c < nc; ++c) {
      const Component& k = comps_[static_cast<size_t>(c)];
      const size_t stride = static_cast<size_t>(k.blocksWide) * 8;
      for (int y = 0; y < rows; ++y) {
        const uint16_t* src = k.plane.data() + static_cast<size_t>(y * k.v / maxV_) * stride;
        uint16_t* dst = img_.samples.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * static_cast<size_t>(nc) +
                        static_cast<size_t>(c);
        for (int x = 0; x < w; ++x) dst[static_cast<size_t>(x) * static_cast<size_t>(nc)] = src[x * k.h / maxH_];
      }
    }
  }

 private:
  uint8_t U8() {
    // Every header read goes through here, so a short stream throws instead of reading past the
    // end.
    if (pos_ >= data_.size()) throw TPxDataError("unexpected end of data");
    return data_[pos_++];
  }
  int U16() {
    const int hi = U8();
    return hi << 8 | U8();
  }
  void Skip(size_t n) {
    // Compares against the bytes remaining, so pos_ + n cannot overflow.
    if (n > data_.size() - pos_) throw TPxDataError("unexpected end of data");
    pos_ += n;
  }
  int Length(int least) {
    // The length counts its own two bytes. It must be at least `least`, and the rest of the
    // segment must fit in the data.
    const int n = U16();
    if (n < least || static_cast<size_t>(n - 2) > data_.size() - pos_) throw TPxDataError("bad segment length");
    return n;
  }
  int NextMarker() {
    // Skips any bytes up to a 0xFF and then any fill 0xFF bytes, and returns the code byte.
    while (U8() != 0xFF) {
    }
    int m;
    while ((m = U8()) == 0xFF) {
    }
    return m;
  }

  void Frame(int marker) {
    // Only one frame header is allowed per stream.
    if (frame_) throw TPxDataError("second frame header");
    const int len = Length(8);
    img_.precision = U8();
    img_.height = U16();
    img_.width = U16();
    const int n = U8();
    // Six fixed bytes plus three for each component, e.g. 17 for three components.
    if (len != 8 + 3 * n) throw TPxDataError("bad frame header length");
    // Sequential frames take 8 bits, or 12 bits with marker 0xC1 only; lossless frames take 2 to
    // 16 bits.
    if (sequential_ ? img_.precision != 8 && !(marker == 0xC1 && img_.precision == 12)
                    : img_.precision < 2 || img_.precision > 16)
      throw TPxDataError("unsupported sample precision " + std::to_string(img_.precision));
    if (img_.height == 0) throw TPxDataError("an image height given by a DNL marker is not supported");
    if (img_.width == 0 || n < 1 || n > 4) throw TPxDataError("bad frame size or component count");
    for (int i = 0; i < n; ++i) {
      Component c;
      c.id = U8();
      const int sampling = U8();
      c.quant = U8();
      c.h = sampling >> 4;
      c.v = sampling & 15;
      // Lossless decoding writes every component at every pixel, so it needs 1x1 sampling (0x11).
      if (!sequential_ && sampling != 0x11) throw TPxDataError("subsampled components are not supported");
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant > 3) throw TPxDataError("bad sampling factors or table");
      for (const Component& other : comps_)
        if (other.id == c.id) throw TPxDataError("two components with one identifier");
      comps_.push_back(c);
    }
    img_.components = n;
    // Two bytes per sample, e.g. 512 x 512 with one component gives 524288 bytes.
    const uint64_t bytes = uint64_t{2} * static_cast<uint64_t>(img_.width) * static_cast<uint64_t>(img_.height) * n;
    // Every sample takes at least one bit of coded data; a DCT block at least two bits.
    if (bytes > maxBytes_ || !PlausibleAllocation(bytes, static_cast<int64_t>(data_.size()), sequential_ ? 512 : 16))
      throw TPxDataError("the image is larger than its data can hold");
    img_.samples.assign(static_cast<size_t>(bytes / 2), 0);
    if (sequential_) {
      for (const Component& c : comps_) {
        maxH_ = std::max(maxH_, c.h);
        maxV_ = std::max(maxV_, c.v);
      }
      // MCU counts round up, e.g. width 100 with maxH_ = 2 gives (100 + 15) / 16 = 7.
      mcusWide_ = (img_.width + 8 * maxH_ - 1) / (8 * maxH_);
      mcusHigh_ = (img_.height + 8 * maxV_ - 1) / (8 * maxV_);
      for (Component& c : comps_) {
        // Planes are padded to whole MCUs, so every block of an interleaved scan has a place, e.g.
        // 7 MCUs with h = 2 give 14 blocks, or 112 samples a row.
        c.blocksWide = mcusWide_ * c.h;
        c.blocksHigh = mcusHigh_ * c.v;
        c.plane.assign(static_cast<size_t>(c.blocksWide) * static_cast<size_t>(c.blocksHigh) * 64, 0);
      }
    }
    frame_ = true;
  }

  void QuantisationTables() {
    // A segment may hold several tables, each a precision/identifier byte then 64 entries of 8 or
    // 16 bits. A later table with the same identifier replaces the earlier one.
    const int length = Length(2);
    const size_t end = pos_ + static_cast<size_t>(length) - 2;
    while (pos_ < end) {
      const int pqtq = U8();
      if ((pqtq & 0x0F) > 3 || (pqtq >> 4) > 1) throw TPxDataError("bad quantisation table");
      auto& q = quant_[static_cast<size_t>(pqtq & 3)];
      for (uint16_t& v : q) v = static_cast<uint16_t>((pqtq >> 4) ? U16() : U8());
      quantDefined_[static_cast<size_t>(pqtq & 3)] = true;
    }
    // Catches a last table that runs past the segment's end.
    if (pos_ != end) throw TPxDataError("bad quantisation table segment length");
  }

  void HuffmanTables() {
    // Builds canonical codes length by length. For example, three codes of length 2 are 00, 01 and
    // 10, giving minCode[2] = 0 and maxCode[2] = 2, and length 3 then starts at 6. Code 01 fills
    // fast[64] through fast[127] with (2 << 8 | value).
    const int length = Length(2);
    const size_t end = pos_ + static_cast<size_t>(length) - 2;
    while (pos_ < end) {
      const int tcth = U8();
      if ((tcth & 0x0F) > 3 || (tcth >> 4) > 1) throw TPxDataError("bad Huffman table class or number");
      std::array<int, 17> counts{};
      int total = 0;
      for (int l = 1; l <= 16; ++l) total += counts[static_cast<size_t>(l)] = U8();
      // At most 256 values fit the table, and they must fit in the segment.
      if (total > 256 || static_cast<size_t>(total) > end - pos_) throw TPxDataError("bad Huffman table");
      HuffmanTable t;
      for (int i = 0; i < total; ++i) t.values[static_cast<size_t>(i)] = U8();
      int code = 0, k = 0;
      for (int l = 1; l <= 16; ++l) {
        const int n = counts[static_cast<size_t>(l)];
        if (n == 0) {
          t.maxCode[static_cast<size_t>(l)] = -1;
        } else {
          // More codes than the length has room for: checked before any is entered.
          if (code + n > 1 << l) throw TPxDataError("bad Huffman code lengths");
          t.valPtr[static_cast<size_t>(l)] = k;
          t.minCode[static_cast<size_t>(l)] = code;
          for (int i = 0; i < n; ++i, ++code, ++k) {
            if (l <= 8)
              for (int fill = 0; fill < 1 << (8 - l); ++fill)
                t.fast[static_cast<size_t>(code << (8 - l) | fill)] =
                    static_cast<uint16_t>(l << 8 | t.values[static_cast<size_t>(k)]);
          }
          t.maxCode[static_cast<size_t>(l)] = code - 1;
        }
        // Appending a bit moves the next unused code to the next length.
        code <<= 1;
      }
      t.maxCode[17] = INT32_MAX;
      t.defined = true;
      ((tcth >> 4) == 0 ? tables_ : acTables_)[static_cast<size_t>(tcth & 3)] = t;
    }
    if (pos_ != end) throw TPxDataError("bad Huffman table segment length");
  }

  static int DecodeSymbol(BitReader& bits, const HuffmanTable& t) {
    const uint32_t peek = bits.Peek16();
    const uint16_t fast = t.fast[peek >> 8];
    // A real entry is never 0, since its length in the high byte is at least 1.
    if (fast) {
      bits.Skip(fast >> 8);
      return fast & 0xFF;
    }
    for (int l = 9; l <= 16; ++l) {
      const int32_t code = static_cast<int32_t>(peek >> (16 - l));
      // Lengths with no codes have maxCode -1, so no code of that length matches.
      if (code <= t.maxCode[static_cast<size_t>(l)]) {
        bits.Skip(l);
        return t.values[static_cast<size_t>(t.valPtr[static_cast<size_t>(l)] + code - t.minCode[static_cast<size_t>(l)])];
      }
    }
    throw TPxDataError("invalid Huffman code");
  }

  void Scan() {
    if (!frame_) throw TPxDataError("scan before the frame header");
    const int len = Length(6);
    const int ns = U8();
    // Four fixed bytes plus two for each component in the scan.
    if (ns < 1 || ns > img_.components || len != 6 + 2 * ns) throw TPxDataError("bad scan header");
    std::vector<int> index(static_cast<size_t>(ns));
    for (int i = 0; i < ns; ++i) {
      const int id = U8();
      const int tables = U8();
      auto it = std::find_if(comps_.begin(), comps_.end(), [&](const Component& c) { return c.id == id; });
      if (it == comps_.end()) throw TPxDataError("scan names an unknown component");
      // The high nibble selects the DC table and the low nibble the AC table.
      it->table = tables >> 4 & 3;
      it->acTable = tables & 3;
      if (!tables_[static_cast<size_t>(it->table)].defined) throw TPxDataError("scan uses an undefined Huffman table");
      if (sequential_ && (!acTables_[static_cast<size_t>(it->acTable)].defined || !quantDefined_[static_cast<size_t>(it->quant)]))
        throw TPxDataError("scan uses an undefined table");
      index[static_cast<size_t>(i)] = static_cast<int>(it - comps_.begin());
    }
    // Hands off before the remaining three header bytes, which SequentialScan skips.
    if (sequential_) return SequentialScan(index);
    const int predictor = U8();
    U8();  // Se: no meaning in the lossless process
    // Al, the point transform, is the low nibble; Ah is not used.
    const int pt = U8() & 0x0F;
    if (predictor > 7 || pt >= img_.precision) throw TPxDataError("bad predictor or point transform");
    img_.predictor = predictor;
    img_.pointTransform = pt;

    const int w = img_.width, h = img_.height, nc = img_.components;
    // Samples are decoded at reduced precision, e.g. precision 12 with pt 0 gives mask 0xFFF and a
    // start value of 2048, and are shifted back after the scan.
    const int mask = (1 << (img_.precision - pt)) - 1;
    const int initial = 1 << (img_.precision - pt - 1);
    const int restart = img_.restartInterval;
    BitReader bits(data_, pos_);
    uint16_t* s = img_.samples.data();
    bool firstLine = true, freshStart = true;
    int mcusLeft = restart;
    int rowsDone = 0;
    // Rows count as decoded only when this first scan carries every component.
    const bool wholeRows = ns == nc && SingleScanSoFar();
    auto stop = [&](const std::string& reason) { return Stop{reason, wholeRows ? rowsDone : 0}; };
    try {
      const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(nc);
      for (int y = 0; y < h; ++y) {
        uint16_t* cur = s + static_cast<size_t>(y) * stride;
        // On row 0, prev points at cur but is not read, because firstLine is still set.
        const uint16_t* prev = y > 0 ? cur - stride : cur;
        for (int x = 0; x < w; ++x) {
          // Restart intervals count pixels here, each pixel taking one sample of every component
          // in the scan.
          if (restart > 0) {
            if (mcusLeft == 0) {
              // An interval that read beyond its data ends the scan before resynchronising.
              if (bits.Overrun()) throw stop("the data ends early");
              // The result is ignored: decoding goes on from wherever the reader now stands.
              bits.Restart();
              mcusLeft = restart;
              // After a restart, the next pixel starts from `initial` and the rest of its row
              // predicts from the left.
              firstLine = freshStart = true;
            }
            --mcusLeft;
          }
          for (const int c : index) {
            const int ssss = DecodeSymbol(bits, tables_[static_cast<size_t>(comps_[static_cast<size_t>(c)].table)]);
            int diff;
            if (ssss == 0) {
              diff = 0;
            } else if (ssss < 16) {
              diff = static_cast<int>(bits.Bits(ssss));
              // Small values are negative, e.g. ssss = 3 with bits 010 (2) gives 2 - 7 = -5, while
              // bits 110 give +6.
              if (diff < 1 << (ssss - 1)) diff -= (1 << ssss) - 1;
            } else if (ssss == 16) {
              // Category 16 carries no extra bits.
              diff = 32768;
            } else {
              throw TPxDataError("difference category above 16");
            }
            const size_t i = static_cast<size_t>(x) * static_cast<size_t>(nc) + static_cast<size_t>(c);
            int px;
            // freshStart holds for every component of one pixel and is cleared after the component
            // loop.
            if (freshStart || (x == 0 && y == 0)) {
              px = initial;
            } else if (firstLine) {
              px = cur[i - static_cast<size_t>(nc)];
            } else if (x == 0) {
              px = prev[i];
            } else {
              const int ra = cur[i - static_cast<size_t>(nc)], rb = prev[i], rc = prev[i - static_cast<size_t>(nc)];
              switch (predictor) {
                case 0: px = 0; break;
                case 1: px = ra; break;
                case 2: px = rb; break;
                case 3: px = rc; break;
                case 4: px = ra + rb - rc; break;
                case 5: px = ra + ((rb - rc) >> 1); break;
                case 6: px = rb + ((ra - rc) >> 1); break;
                default: px = (ra + rb) >> 1; break;
              }
            }
            // The sum wraps modulo 2^16 and is then masked, e.g. 4095 + 1 with mask 0xFFF stores
            // 0.
            cur[i] = static_cast<uint16_t>(((px + diff) & 0xFFFF) & mask);
          }
          freshStart = false;
        }
        firstLine = false;
        // Checked once per row, so rowsDone counts only rows backed by real data.
        if (bits.Overrun()) throw stop("the data ends early");
        rowsDone = y + 1;
      }
    } catch (const TPxDataError& e) {
      // Any data error inside the loop becomes a Stop that carries the usable row count.
      throw stop(e.what());
    }
    for (const int c : index) comps_[static_cast<size_t>(c)].decoded = true;
    // Undoes the point transform for this scan's components only, e.g. with pt = 2 a stored 5
    // becomes 20.
    if (pt > 0)
      for (size_t p = 0; p < img_.samples.size(); p += static_cast<size_t>(nc))
        for (const int c : index) s[p + static_cast<size_t>(c)] = static_cast<uint16_t>(s[p + static_cast<size_t>(c)] << pt);
    // Marker parsing resumes at the first marker after the scan's data.
    pos_ = bits.EndPosition();
  }

  // A sequential scan: Ss, Se, Ah and Al have no choice in this process and are not
  // looked at (some writers fill them wrongly).
  void SequentialScan(const std::vector<int>& index) {
    // The three bytes Ss, Se and Ah/Al.
    Skip(3);
    const int restart = img_.restartInterval;
    const bool interleaved = index.size() > 1;
    const Component& only = comps_[static_cast<size_t>(index[0])];
    // A single component's blocks cover its own size, not whole MCUs.
    const int compWide = (img_.width * only.h + maxH_ - 1) / maxH_, compHigh = (img_.height * only.v + maxV_ - 1) / maxV_;
    const int unitsWide = interleaved ? mcusWide_ : (compWide + 7) / 8;
    const int unitsHigh = interleaved ? mcusHigh_ : (compHigh + 7) / 8;
    // One unit row covers 8 * maxV_ image rows, or for a single component 8 * maxV_ / v rows, e.g.
    // 16 when maxV_ = 2 and v = 1.
    const int rowsPerUnit = interleaved ? 8 * maxV_ : 8 * maxV_ / only.v;
    for (const int c : index) comps_[static_cast<size_t>(c)].prediction = 0;
    BitReader bits(data_, pos_);
    int mcusLeft = restart;
    int rowsDone = 0;
    const bool wholeRows = static_cast<int>(index.size()) == img_.components && SingleScanSoFar();
    std::array<int32_t, 64> coef{};
    try {
      for (int uy = 0; uy < unitsHigh; ++uy) {
        for (int ux = 0; ux < unitsWide; ++ux) {
          if (restart > 0) {
            if (mcusLeft == 0) {
              if (bits.Overrun()) throw TPxDataError("the data ends early");
              bits.Restart();
              mcusLeft = restart;
              for (const int c : index) comps_[static_cast<size_t>(c)].prediction = 0;
            }
            --mcusLeft;
          }
          for (const int c : index) {
            Component& k = comps_[static_cast<size_t>(c)];
            const int bh = interleaved ? k.h : 1, bv = interleaved ? k.v : 1;
            for (int by = 0; by < bv; ++by)
              for (int bx = 0; bx < bh; ++bx) {
                DecodeBlock(bits, k, coef);
                // In an interleaved scan, MCU (ux, uy) holds h x v blocks of each component;
                // otherwise each unit is one block.
                StoreBlock(k, coef, (interleaved ? ux * k.h : ux) + bx, (interleaved ? uy * k.v : uy) + by);
              }
          }
        }
        if (bits.Overrun()) throw TPxDataError("the data ends early");
        rowsDone = std::min(img_.height, (uy + 1) * rowsPerUnit);
      }
    } catch (const TPxDataError& e) {
      // Finish does not run after a Stop, so the rows done are spread into samples here.
      if (wholeRows && rowsDone > 0) Upsample(rowsDone);
      throw Stop{e.what(), wholeRows ? rowsDone : 0};
    }
    for (const int c : index) comps_[static_cast<size_t>(c)].decoded = true;
    pos_ = bits.EndPosition();
  }

  static int Extend(uint32_t v, int s) {
    // Makes small values negative, e.g. s = 4 with v = 3 gives 3 - 16 + 1 = -12, while v = 9 stays
    // 9. Callers never pass s = 0.
    return v < (1u << (s - 1)) ? static_cast<int>(v) - (1 << s) + 1 : static_cast<int>(v);
  }

  // Adds the DC difference to the running prediction, then reads AC (run, size) pairs. Each value
  // is dequantised at its zigzag position and stored at its natural index.
  void DecodeBlock(BitReader& bits, Component& k, std::array<int32_t, 64>& coef) {
    coef.fill(0);
    const auto& q = quant_[static_cast<size_t>(k.quant)];
    const int t = DecodeSymbol(bits, tables_[static_cast<size_t>(k.table)]);
    if (t > 16) throw TPxDataError("bad DC difference category");
    k.prediction += t ? Extend(bits.Bits(t), t) : 0;
    coef[0] = k.prediction * q[0];
    const HuffmanTable& ac = acTables_[static_cast<size_t>(k.acTable)];
    for (int i = 1; i < 64;) {
      const int rs = DecodeSymbol(bits, ac);
      const int r = rs >> 4, size = rs & 15;
      if (size == 0) {
        // Size 0 ends the block unless the run is 15, which stands for sixteen zeros.
        if (r != 15) break;
        i += 16;
        continue;
      }
      i += r;
      if (i > 63) throw TPxDataError("AC coefficients past the end of a block");
      coef[kZigzag[static_cast<size_t>(i)]] = Extend(bits.Bits(size), size) * q[static_cast<size_t>(i)];
      ++i;
    }
  }

  // Inverse DCT, level shift and clamp into the component plane.
  void StoreBlock(Component& k, const std::array<int32_t, 64>& coef, int bx, int by) {
    if (bx >= k.blocksWide || by >= k.blocksHigh) return;
    const auto& c = IdctTable();
    double tmp[64];
    // The first pass transforms each coefficient row into tmp; the second transforms columns into
    // the plane.
    for (int v = 0; v < 8; ++v)  // rows of coefficients -> rows of x
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int u = 0; u < 8; ++u) sum += c[static_cast<size_t>(x)][static_cast<size_t>(u)] * coef[static_cast<size_t>(v * 8 + u)];
        tmp[v * 8 + x] = sum;
      }
    // The level shift and clamp range, e.g. precision 8 gives a centre of 128 and a top of 255.
    const int centre = 1 << (img_.precision - 1), top = (1 << img_.precision) - 1;
    const size_t stride = static_cast<size_t>(k.blocksWide) * 8;
    for (int y = 0; y < 8; ++y) {
      uint16_t* out = k.plane.data() + (static_cast<size_t>(by) * 8 + static_cast<size_t>(y)) * stride + static_cast<size_t>(bx) * 8;
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v) sum += c[static_cast<size_t>(y)][static_cast<size_t>(v)] * tmp[v * 8 + x];
        out[x] = static_cast<uint16_t>(std::clamp(static_cast<int>(std::lround(sum)) + centre, 0, top));
      }
    }
  }

 public:
  // Thrown when decoding ends early, carrying the reason and how many leading rows are usable.
  // Decode catches it before TPxDataError.
  struct Stop {
    std::string reason;
    int rows;
  };
  // True while no earlier scan has finished any component.
  bool SingleScanSoFar() const {
    return std::none_of(comps_.begin(), comps_.end(), [](const Component& c) { return c.decoded; });
  }

 private:
  std::span<const uint8_t> data_;
  TPxLosslessJpegImage& img_;
  size_t maxBytes_;
  size_t pos_ = 0;
  bool frame_ = false;
  bool sequential_ = false;
  std::vector<Component> comps_;
  std::array<HuffmanTable, 4> tables_{};    // DC tables (all tables of the lossless process)
  std::array<HuffmanTable, 4> acTables_{};
  std::array<std::array<uint16_t, 64>, 4> quant_{};  // in zigzag order
  std::array<bool, 4> quantDefined_{};
  // The largest sampling factors and the MCU counts; Frame sets them for sequential streams only.
  int maxH_ = 1, maxV_ = 1, mcusWide_ = 0, mcusHigh_ = 0;
};

bool Decode(std::span<const uint8_t> data, TPxLosslessJpegImage& image, size_t maxBytes, bool sequential) {
  // Reset, so a failed decode leaves no earlier contents behind.
  image = TPxLosslessJpegImage{};
  Decoder decoder(data, image, maxBytes, sequential);
  try {
    decoder.Run();
    return true;
  } catch (const Decoder::Stop& stop) {
    image.error = stop.reason;
    image.rows = stop.rows;
  } catch (const TPxDataError& e) {
    image.error = e.what();
    image.rows = 0;
  }
  return false;
}

}  // namespace

// Accepts only the lossless Huffman-coded process.
bool DecodeLosslessJpeg(std::span<const uint8_t> data, TPxLosslessJpegImage& image, size_t maxBytes) {
  return Decode(data, image, maxBytes, false);
}

// Accepts only sequential DCT frames with markers 0xC0 or 0xC1.
bool DecodeSequentialJpeg(std::span<const uint8_t> data, TPxLosslessJpegImage& image, size_t maxBytes) {
  return Decode(data, image, maxBytes, true);
}

}  // namespace px
