// The lossless JPEG decoder: streams from dcmtk's encoder for every predictor, and
// streams from a small encoder here for what dcmtk cannot make (any precision, restart
// intervals, several components and scans), which dcmtk's decoder confirms.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codecs/dicom/dicom.h"
#include "codecs/dicom/lossless_jpeg.h"
#include "codecs/io/bitmap.h"
#include "tests/codecs/dicom/dicom_builder.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

// Builds w*h*components samples, interleaved per pixel, all in 0..2^precision-1: a ramp across x
// shifted by 5 per component, inverted in a pattern of 4x3 blocks, every fifth row (y%5 == 4)
// replaced by values from the seeded generator, and row 1 starting 0, maxv, maxv. Example:
// precision 8, w 37, x 18, c 0 gives 18*255/36 = 127.
std::vector<uint16_t> Samples(int w, int h, int components, int precision, unsigned seed) {
  std::mt19937 rng(seed);
  const int maxv = (1 << precision) - 1;
  std::vector<uint16_t> v(static_cast<size_t>(w) * h * components);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c) {
        // std::max(1, w - 1) keeps a one-pixel-wide image from dividing by zero.
        int s = ((x + c * 5) * maxv) / std::max(1, w - 1);
        if ((x / 4 + y / 3) % 3 == 0) s = maxv - s;
        if (y % 5 == 4) s = static_cast<int>(rng() % static_cast<unsigned>(maxv + 1));
        if (y == 1 && x < 3) s = x == 0 ? 0 : maxv;  // extreme jumps: the largest differences
        // The component offset can push s above maxv and the inversion can make it negative;
        // because maxv is 2^precision-1, the mask wraps both back into range.
        v[(static_cast<size_t>(y) * w + x) * components + c] = static_cast<uint16_t>(s & maxv);
      }
  return v;
}

// ---- a reference encoder (T.81 annex H) ----

struct EncodeOptions {
  // Aggregate order matters for the cases table below: {precision, predictor, pointTransform,
  // restart, components, separateScans}. A restart of 0 writes no DRI marker.
  int precision = 8, predictor = 1, pointTransform = 0, restart = 0, components = 1;
  bool separateScans = false;
};

// Packs bits most significant first into whole bytes appended to the caller's vector. It stuffs a
// 0x00 after every 0xFF byte so entropy-coded data can never be read as a marker.
class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | (bits >> i & 1));
      if (++count_ == 8) Flush();
    }
  }
  // Pads a partial byte with 1 bits so the next marker starts on a byte boundary; does nothing
  // when already aligned.
  void Align() {
    while (count_ != 0) Put(1, 1);
  }

 private:
  void Flush() {
    out_.push_back(acc_);
    if (acc_ == 0xFF) out_.push_back(0);
    acc_ = 0;
    count_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

// Code lengths 2, 2, 3, 3, 4, ..., 16 for categories 0..16, so long codes occur too.
constexpr int kLengths[17] = {2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Writes SOI, an SOF3 frame, a single Huffman table shared by every component, an optional DRI,
// then either one interleaved scan or one scan per component, and EOI. Each sample is coded as a
// category from that table plus its extra bits.
std::vector<uint8_t> EncodeLossless(const std::vector<uint16_t>& samples, int w, int h, const EncodeOptions& o) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  auto put16 = [&](int v) { out.push_back(static_cast<uint8_t>(v >> 8)), out.push_back(static_cast<uint8_t>(v)); };
  const int nc = o.components;
  out.insert(out.end(), {0xFF, 0xC3});
  // Each component is written with id c+1, sampling 1x1 and table 0.
  put16(8 + 3 * nc);
  out.push_back(static_cast<uint8_t>(o.precision));
  put16(h);
  put16(w);
  out.push_back(static_cast<uint8_t>(nc));
  for (int c = 0; c < nc; ++c) out.insert(out.end(), {static_cast<uint8_t>(c + 1), 0x11, 0});
  // One Huffman table, canonical codes by length.
  std::vector<int> order(17);
  for (int i = 0; i < 17; ++i) order[i] = i;
  // stable_sort keeps categories of equal length in ascending order, which is the symbol order the
  // DHT lists.
  std::stable_sort(order.begin(), order.end(), [](int a, int b) { return kLengths[a] < kLengths[b]; });
  uint32_t codes[17];
  {
    // Canonical assignment: codes rise by one within a length and shift left when the length
    // grows. Trace: categories 0 and 1 get 00 and 01; code 2 becomes 100 for category 2, 101 for
    // 3; then 110 shifts to 1100 for 4, and 1101 shifts to 11010 for 5.
    uint32_t code = 0;
    int len = kLengths[order[0]];
    for (int k = 0; k < 17; ++k) {
      const int s = order[k];
      code <<= (kLengths[s] - len);
      len = kLengths[s];
      codes[s] = code++;
    }
  }
  out.insert(out.end(), {0xFF, 0xC4});
  // Segment length: 2 for itself, 1 class/id byte, 16 counts, 17 symbols; the byte 0x00 selects DC
  // class, table 0.
  put16(2 + 1 + 16 + 17);
  out.push_back(0x00);
  // Counts how many categories have each length 1..16, which is how the decoder rebuilds the same
  // codes.
  for (int l = 1; l <= 16; ++l) out.push_back(static_cast<uint8_t>(std::count(std::begin(kLengths), std::end(kLengths), l)));
  for (int k = 0; k < 17; ++k) out.push_back(static_cast<uint8_t>(order[k]));
  // The interval counts MCUs; each MCU here is one pixel, with all components in an interleaved
  // scan.
  if (o.restart > 0) {
    out.insert(out.end(), {0xFF, 0xDD});
    put16(4);
    put16(o.restart);
  }
  const int pt = o.pointTransform, p = o.precision;
  // Applies the point transform to the sample before prediction, so predictions and differences
  // work on shifted values.
  auto value = [&](int x, int y, int c) { return samples[(static_cast<size_t>(y) * w + x) * nc + c] >> pt; };
  const int scans = o.separateScans ? nc : 1;
  for (int scan = 0; scan < scans; ++scan) {
    std::vector<int> comps;
    if (o.separateScans) comps = {scan};
    else for (int c = 0; c < nc; ++c) comps.push_back(c);
    out.insert(out.end(), {0xFF, 0xDA});
    put16(6 + 2 * static_cast<int>(comps.size()));
    out.push_back(static_cast<uint8_t>(comps.size()));
    for (int c : comps) out.insert(out.end(), {static_cast<uint8_t>(c + 1), 0x00});
    // Ss carries the predictor, Se is 0, and Ah/Al packs 0 and the point transform.
    out.insert(out.end(), {static_cast<uint8_t>(o.predictor), 0, static_cast<uint8_t>(pt)});
    BitSink bits(out);
    // mcus counts pixels since the last restart; rst cycles the marker number through RST0..RST7.
    int mcus = 0, rst = 0;
    // fresh marks the first pixel of the scan or of a restart interval; firstLine marks a row
    // predicted only from the left. A restart sets both again, so a restart in mid-row predicts
    // the rest of that row from the left.
    bool firstLine = true, fresh = true;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Example: restart 40 with w 40 puts a marker before every row after the first.
        if (o.restart > 0 && mcus == o.restart) {
          bits.Align();
          out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + (rst++ & 7))});
          mcus = 0;
          firstLine = fresh = true;
        }
        for (int c : comps) {
          int px;
          // The fixed starting prediction is half the shifted range: 128 for precision 8, pt 0, or
          // 64 with pt 1.
          if (fresh) px = 1 << (p - pt - 1);
          else if (firstLine) px = value(x - 1, y, c);
          else if (x == 0) px = value(x, y - 1, c);
          else {
            const int ra = value(x - 1, y, c), rb = value(x, y - 1, c), rc = value(x - 1, y - 1, c);
            // Index 0 predicts 0, so the difference is the value itself. Example: ra 10, rb 20, rc
            // 4 gives 26, 18, 23 and 15 for predictors 4 to 7.
            const int table[8] = {0, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1), (ra + rb) >> 1};
            px = table[o.predictor];
          }
          // The difference is taken modulo 2^16, then brought into -32768..32767. Example: value 0
          // with prediction 65535 yields 1.
          int diff = (value(x, y, c) - px) & 0xFFFF;
          if (diff >= 32768) diff -= 65536;
          int ssss = 0;
          // ssss is the bit count of |diff|; -32768 is forced to category 16, which sends no extra
          // bits.
          for (int a = std::abs(diff); a; a >>= 1) ++ssss;
          if (diff == -32768) ssss = 16;
          bits.Put(codes[ssss], kLengths[ssss]);
          // Positive differences go as they are and negative ones as diff + 2^ssss - 1. Example:
          // -5 has category 3 and sends 010.
          if (ssss > 0 && ssss < 16) bits.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << ssss) - 1), ssss);
        }
        fresh = false;
        ++mcus;
      }
      firstLine = false;
    }
    bits.Align();
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Clears the low pt bits, which the point transform drops. Example: pt 1 turns 201 into 200.
std::vector<uint16_t> Expected(std::vector<uint16_t> samples, int pt) {
  for (uint16_t& s : samples) s = static_cast<uint16_t>(s >> pt << pt);
  return samples;
}

// The JPEG stream inside a DICOM file written by dcmcjpeg.
std::vector<uint8_t> JpegInside(const std::vector<uint8_t>& file) {
  // The start pattern requires another 0xFF after SOI. The end is the last EOI after the start.
  // Either one missing gives an empty result.
  const std::vector<uint8_t> soi = {0xFF, 0xD8, 0xFF}, eoi = {0xFF, 0xD9};
  const auto start = std::search(file.begin(), file.end(), soi.begin(), soi.end());
  const auto end = std::find_end(start, file.end(), eoi.begin(), eoi.end());
  if (start == file.end() || end == file.end()) return {};
  return {start, end + 2};
}

// The native pixel bytes at the end of a DICOM file (the last element).
std::vector<uint8_t> TrailingPixels(const std::vector<uint8_t>& file, size_t bytes) {
  // Takes the last bytes of the file, or nothing if it is shorter than requested.
  if (file.size() < bytes) return {};
  return {file.end() - static_cast<std::ptrdiff_t>(bytes), file.end()};
}

bool HaveDcmtk() { return HaveTool("dcmcjpeg") && HaveTool("dcmdjpeg"); }

}  // namespace

// dcmtk encodes each precision with each predictor 1..7, and the decoder must return the exact
// source samples, its predictor and its full size.
TEST(LosslessJpeg, EveryPredictorFromDcmtk) {
  if (!HaveDcmtk()) GTEST_SKIP() << "dcmtk is not installed";
  TempDir dir;
  const int w = 37, h = 23;
  for (const int bits : {8, 12, 16}) {
    const std::vector<uint16_t> samples = Samples(w, h, 1, bits, static_cast<unsigned>(bits));
    DicomBuilder d;
    d.Image(h, w, bits <= 8 ? 8 : 16, bits);
    // 8-bit samples are narrowed to bytes; wider ones go through d.Words into 16-bit storage.
    if (bits <= 8) d.NativePixels(std::vector<uint8_t>(samples.begin(), samples.end()), false);
    else d.NativePixels(d.Words(samples), true);
    const std::string in = dir.file("in.dcm");
    WriteFile(in, d.Bytes());
    for (int predictor = 1; predictor <= 7; ++predictor) {
      SCOPED_TRACE(std::to_string(bits) + " bits, predictor " + std::to_string(predictor));
      const std::string out = dir.file("out.dcm");
      int status = 0;
      RunCommand("dcmcjpeg +el +sv " + std::to_string(predictor) + " " + ShellQuote(in) + " " + ShellQuote(out) + " 2>&1",
                 &status);
      ASSERT_EQ(status, 0);
      TPxLosslessJpegImage img;
      // The last argument is the caller's size limit, large enough here.
      ASSERT_TRUE(DecodeLosslessJpeg(JpegInside(ReadFile(out)), img, size_t{1} << 30)) << img.error;
      EXPECT_EQ(img.predictor, predictor);
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, h);
      EXPECT_EQ(img.rows, h);
      EXPECT_EQ(img.samples, samples);
    }
  }
}

// Cases cover precisions 2..16, predictors 0..7, point transform, restarts of one or more rows or
// ending mid-row, three components interleaved or in separate scans. Example: {25, 11, {8, 3, 1,
// 50, 3, true}} is precision 8, predictor 3, pt 1, a restart every two rows, three separate scans.
TEST(LosslessJpeg, PrecisionsRestartsComponentsAndScans) {
  struct Case {
    int w, h;
    EncodeOptions o;
  } cases[] = {
      {19, 9, {2, 1}},        {19, 9, {5, 4}},       {40, 13, {8, 7, 0, 40}},   {40, 13, {10, 5, 0, 80}},
      {21, 17, {12, 6, 3}},   {33, 8, {15, 2, 0, 33}}, {16, 16, {16, 4}},       {16, 16, {16, 7, 0, 16}},
      {25, 11, {8, 1, 0, 0, 3}}, {25, 11, {12, 6, 0, 25, 3}}, {25, 11, {16, 4, 0, 0, 3, true}},
      {25, 11, {8, 3, 1, 50, 3, true}}, {7, 5, {16, 0}}, {20, 6, {8, 4, 0, 7}},
  };
  const bool dcmtk = HaveDcmtk();
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const EncodeOptions& o = c.o;
    SCOPED_TRACE("precision " + std::to_string(o.precision) + " predictor " + std::to_string(o.predictor) + " pt " +
                 std::to_string(o.pointTransform) + " restart " + std::to_string(o.restart) + " components " +
                 std::to_string(o.components) + (o.separateScans ? " in separate scans" : ""));
    // ++n gives every case its own seed.
    const std::vector<uint16_t> samples = Samples(c.w, c.h, o.components, o.precision, static_cast<unsigned>(++n));
    const std::vector<uint8_t> stream = EncodeLossless(samples, c.w, c.h, o);
    TPxLosslessJpegImage img;
    ASSERT_TRUE(DecodeLosslessJpeg(stream, img, size_t{1} << 30)) << img.error;
    EXPECT_EQ(img.precision, o.precision);
    EXPECT_EQ(img.components, o.components);
    EXPECT_EQ(img.restartInterval, o.restart);
    // The decoder's output has the low pt bits cleared, so it is compared with Expected rather
    // than the raw samples.
    EXPECT_EQ(img.samples, Expected(samples, o.pointTransform));

    // dcmtk's decoder reads the same stream to the same samples, so the encoder above
    // (and with it the decoder) follows the standard, not just itself.
    // dcmtk refuses predictor 0 and restart intervals that end inside a row.
    if (!dcmtk || o.predictor == 0 || o.restart % c.w != 0) continue;
    DicomBuilder d(std::string("1.2.840.10008.1.2.4.57"));
    const int alloc = o.precision <= 8 ? 8 : 16;
    // Three components are labelled RGB, one MONOCHROME2; the bits allocated follow from the
    // precision.
    d.Image(c.h, c.w, alloc, o.precision, o.components, o.components == 3 ? "RGB" : "MONOCHROME2");
    d.EncapsulatedPixels({stream}, {});
    const std::string in = dir.file("l.dcm"), out = dir.file("n.dcm");
    WriteFile(in, d.Bytes());
    int status = 0;
    const std::string log = RunCommand("dcmdjpeg " + ShellQuote(in) + " " + ShellQuote(out) + " 2>&1", &status);
    if (o.components == 3 && o.precision > 8) continue;  // dcmtk keeps 16-bit colour out of its decoder
    ASSERT_EQ(status, 0) << log;
    const size_t count = samples.size();
    // The pixel value is padded to an even length. Example: 19x9 at 8 bits is 171 bytes, so 172
    // are read.
    const std::vector<uint8_t> raw = TrailingPixels(ReadFile(out), count * (alloc / 8) + (count * (alloc / 8)) % 2);
    ASSERT_FALSE(raw.empty());
    std::vector<uint16_t> theirs(count);
    // Samples of 16-bit allocation are read little-endian.
    for (size_t i = 0; i < count; ++i) theirs[i] = alloc == 8 ? raw[i] : static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    EXPECT_EQ(theirs, Expected(samples, o.pointTransform));

  }
}

TEST(LosslessJpeg, DamagedStreams) {
  const int w = 30, h = 20;
  const std::vector<uint16_t> samples = Samples(w, h, 1, 12, 9);
  // Precision 12, predictor 1, no restarts.
  const std::vector<uint8_t> stream = EncodeLossless(samples, w, h, {12, 1});
  {  // cut in the middle of the entropy-coded data: the rows before the cut are kept
    // Half the stream ends inside the entropy-coded data, so the decoder must fail yet keep more
    // than two and fewer than h rows, each equal to the source.
    const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    TPxLosslessJpegImage img;
    EXPECT_FALSE(DecodeLosslessJpeg(cut, img, size_t{1} << 30));
    EXPECT_FALSE(img.error.empty());
    EXPECT_GT(img.rows, 2);
    EXPECT_LT(img.rows, h);
    EXPECT_TRUE(std::equal(img.samples.begin(), img.samples.begin() + img.rows * w, samples.begin()));
  }
  {  // every prefix and a few flipped bytes: no crash, a clean answer
    // Every third prefix length is tried; only that the decoder returns matters, not its answer.
    for (size_t n = 0; n < stream.size(); n += 3) {
      TPxLosslessJpegImage img;
      DecodeLosslessJpeg(std::span<const uint8_t>(stream.data(), n), img, size_t{1} << 30);
    }
    std::mt19937 rng(1);
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> bad = stream;
      // One random byte is overwritten. If the decoder still accepts the stream, it must report
      // the full sample count.
      bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
      TPxLosslessJpegImage img;
      if (DecodeLosslessJpeg(bad, img, size_t{1} << 30)) {
        EXPECT_EQ(img.samples.size(), samples.size());
      }
    }
  }
  {  // not lossless, subsampled, or too large
    TPxLosslessJpegImage img;
    // An SOF0 frame, a DCT process, must be refused by the lossless decoder.
    EXPECT_FALSE(DecodeLosslessJpeg(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0}, img, 1 << 20));
    std::vector<uint8_t> sub = stream;
    // Byte 13 is the first component's sampling byte: SOI 2, marker 2, length 2, precision 1,
    // height 2, width 2, count 1, id 1.
    sub[13] = 0x21;  // first component sampled 2 x 1
    EXPECT_FALSE(DecodeLosslessJpeg(sub, img, size_t{1} << 30));
    EXPECT_NE(img.error.find("subsampled"), std::string::npos) << img.error;
    // 100 is below the 30x20 samples, so the limit rejects the stream and leaves no samples.
    EXPECT_FALSE(DecodeLosslessJpeg(stream, img, 100)) << "the caller's size limit";
    EXPECT_TRUE(img.samples.empty());
  }
  {  // a Huffman table with more codes of one length than the length can hold (five of two bits)
    std::vector<uint8_t> bad = stream;
    const std::vector<uint8_t> dht = {0xFF, 0xC4};
    // The +5 skips the marker, the length and the class/id byte.
    const auto at = std::search(bad.begin(), bad.end(), dht.begin(), dht.end()) + 5;  // the 16 counts
    std::fill(at, at + 16, 0);
    // Two bits hold only four codes, so five is impossible. Twelve codes of length 5 keep the
    // total at 17, so only the lengths are wrong.
    at[1] = 5;
    at[4] = 12;  // keeps the total at 17, the symbols that follow
    TPxLosslessJpegImage img;
    EXPECT_FALSE(DecodeLosslessJpeg(bad, img, size_t{1} << 30));
    EXPECT_NE(img.error.find("code lengths"), std::string::npos) << img.error;
  }
}

// The sequential DCT streams dcmtk writes (8 and 12 bits) decode to within a level or two
// of dcmtk's own decoding (integer against floating-point inverse DCT); a stream cut short
// keeps the rows it holds.
TEST(SequentialJpeg, ExtendedProcessFromDcmtk) {
  if (!HaveDcmtk()) GTEST_SKIP() << "dcmtk is not installed";
  TempDir dir;
  const int w = 37, h = 23;
  for (const int bits : {8, 12}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    const std::vector<uint16_t> samples = Samples(w, h, 1, bits, 7);
    DicomBuilder d;
    d.Image(h, w, bits <= 8 ? 8 : 16, bits);
    if (bits <= 8) d.NativePixels(std::vector<uint8_t>(samples.begin(), samples.end()), false);
    else d.NativePixels(d.Words(samples), true);
    const std::string in = dir.file("in.dcm"), out = dir.file("out.dcm"), back = dir.file("back.dcm");
    WriteFile(in, d.Bytes());
    int status = 0;
    // The extended process is used at both precisions; 12 bits needs the extra flag.
    RunCommand("dcmcjpeg +ee " + std::string(bits > 8 ? "+bt " : "") + ShellQuote(in) + " " + ShellQuote(out) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    RunCommand("dcmdjpeg " + ShellQuote(out) + " " + ShellQuote(back) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const size_t bytesPerSample = bits <= 8 ? 1 : 2;
    const size_t frameBytes = static_cast<size_t>(w * h) * bytesPerSample;
    // dcmtk's own decoding is the reference for comparison.
    const std::vector<uint8_t> raw = TrailingPixels(ReadFile(back), frameBytes + (frameBytes & 1));  // values pad to even
    ASSERT_FALSE(raw.empty());

    const std::vector<uint8_t> jpeg = JpegInside(ReadFile(out));
    TPxLosslessJpegImage img;
    ASSERT_TRUE(DecodeSequentialJpeg(jpeg, img, size_t{1} << 30)) << img.error;
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.rows, h);
    EXPECT_EQ(img.precision, bits);
    int worst = 0;
    for (size_t i = 0; i < img.samples.size(); ++i) {
      // The 12-bit reference is little-endian 16-bit words.
      const int ref = bytesPerSample == 1 ? raw[i] : raw[2 * i] | raw[2 * i + 1] << 8;
      worst = std::max(worst, std::abs(ref - img.samples[i]));
    }
    // Integer and floating-point inverse DCTs may differ by up to 2 levels.
    EXPECT_LE(worst, 2);

    TPxLosslessJpegImage cut;
    // Half the stream must fail with an error, yet keep some rows and fewer than h, each matching
    // the full decoding.
    EXPECT_FALSE(DecodeSequentialJpeg(std::span(jpeg).first(jpeg.size() / 2), cut, size_t{1} << 30));
    EXPECT_FALSE(cut.error.empty());
    EXPECT_GT(cut.rows, 0);
    EXPECT_LT(cut.rows, h);
    EXPECT_TRUE(std::equal(cut.samples.begin(), cut.samples.begin() + static_cast<std::ptrdiff_t>(cut.rows) * w,
                           img.samples.begin()));
  }
}
