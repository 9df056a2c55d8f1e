// Fax coding: code tables, round trips over every scheme and option, known encodings,
// and what the decoder does with damaged data.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/ccitt/ccitt_tables.h"

using namespace px;

namespace {

struct Image {
  int width = 0, rows = 0;
  std::vector<uint8_t> bits;  // 1 = black
  size_t stride() const { return CcittRowBytes(width); }
  uint8_t* row(int y) { return bits.data() + stride() * static_cast<size_t>(y); }
  void Set(int x, int y) { row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
  void Fill(int x0, int x1, int y) {
    for (int x = x0; x < x1; ++x) Set(x, y);
  }
};

Image Blank(int width, int rows) {
  Image im;
  im.width = width;
  im.rows = rows;
  im.bits.assign(im.stride() * static_cast<size_t>(rows), 0);
  return im;
}

// Rows that exercise the cases that break coders: runs touching both edges, whole
// white and black rows, runs longer than the largest make-up code, single pixels,
// vertical offsets of every size against the row above, and noise.
Image Pattern(int width) {
  Image im = Blank(width, 14);
  int y = 0;
  ++y;                                           // all white
  im.Fill(0, width, y++);                        // all black
  im.Set(0, y);                                  // black at the left edge
  im.Set(width - 1, y++);                        // and at the right edge
  im.Fill(0, width / 2, y++);                    // long run from the edge
  im.Fill(width / 3, width, y++);                // long run to the edge
  for (int x = 0; x < width; x += 2) im.Set(x, y);  // alternating pixels
  ++y;
  for (int x = 1; x < width; x += 2) im.Set(x, y);  // shifted by one
  ++y;
  for (int x = 0; x + 7 < width; x += 16) im.Fill(x + 3, x + 7, y);  // blocks for vertical modes
  ++y;
  for (int x = 0; x + 10 < width; x += 16) im.Fill(x + 6, x + 10, y);  // shifted by 3
  ++y;
  for (int x = 0; x + 7 < width; x += 16) im.Fill(x, x + 7, y);  // shifted the other way
  ++y;
  std::mt19937 rng(width);
  for (; y < im.rows; ++y)
    for (int x = 0; x < width; ++x)
      if (rng() % 5 == 0) im.Set(x, y);
  // Bits past the width must not matter to the encoder.
  if (width & 7)
    for (int r = 0; r < im.rows; ++r) im.row(r)[im.stride() - 1] |= static_cast<uint8_t>(0xFF >> (width & 7));
  return im;
}

void ClearPadding(Image& im) {
  if (im.width & 7)
    for (int r = 0; r < im.rows; ++r) im.row(r)[im.stride() - 1] &= static_cast<uint8_t>(0xFF00 >> (im.width & 7));
}

std::string Describe(const TPxCcittOptions& o) {
  static const char* names[] = {"MH", "G3", "G4"};
  std::string s = names[static_cast<int>(o.scheme)];
  if (o.twoD) s += " 2-D k=" + std::to_string(o.k);
  if (o.lsbFirst) s += " lsb";
  if (o.alignEol) s += " alignEol";
  if (o.alignRows) s += " alignRows";
  if (!o.eol) s += " noEol";
  if (o.endOfBlock) s += " endOfBlock";
  if (o.whiteIs1) s += " whiteIs1";
  return s + " width " + std::to_string(o.width);
}

}  // namespace

TEST(CcittTables, RunCodesArePrefixFreePerColour) {
  using namespace ccitt;
  for (int color = 0; color < 2; ++color) {
    std::vector<Code> codes(kTerm[color], kTerm[color] + 64);
    codes.insert(codes.end(), kMakeup[color], kMakeup[color] + 27);
    codes.insert(codes.end(), kExtMakeup, kExtMakeup + 13);
    codes.push_back(kEol);
    for (size_t i = 0; i < codes.size(); ++i)
      for (size_t j = 0; j < codes.size(); ++j) {
        if (i == j) continue;
        const Code a = codes[i], b = codes[j];
        if (a.len > b.len) continue;
        EXPECT_NE(b.bits >> (b.len - a.len), a.bits) << "colour " << color << ": code " << i << " prefixes " << j;
      }
  }
}

TEST(CcittTables, EveryRunLengthDecodesThroughTheLookup) {
  using namespace ccitt;
  for (int color = 0; color < 2; ++color) {
    const RunEntry* t = RunTable(color);
    for (int r = 0; r < 64; ++r) {
      const Code c = kTerm[color][r];
      const RunEntry e = t[c.bits << (kRunLookupBits - c.len)];
      EXPECT_EQ(e.run, r);
      EXPECT_EQ(e.len, c.len);
    }
  }
}

TEST(CcittKnownEncodings, MatchTheRecommendation) {
  struct Case {
    const char* what;
    TPxCcittScheme scheme;
    bool twoD;
    std::vector<uint8_t> row;
    int width;
    std::vector<uint8_t> expected;
  };
  const std::vector<Case> cases = {
      // white 8 = 10011, padded to the byte
      {"MH white row", TPxCcittScheme::ModifiedHuffman, false, {0x00}, 8, {0x98}},
      // white 0 = 00110101, black 8 = 000101
      {"MH black row", TPxCcittScheme::ModifiedHuffman, false, {0xFF}, 8, {0x35, 0x14}},
      // EOL 000000000001, white 8 10011
      {"G3 white row", TPxCcittScheme::Group3, false, {0x00}, 8, {0x00, 0x19, 0x80}},
      // V0 against the white reference at the end of the row: 1
      {"G4 white row", TPxCcittScheme::Group4, false, {0x00}, 8, {0x80}},
      // white 4 = 1011, black 4 = 011 -> H 001 1011 011
      {"G4 half row", TPxCcittScheme::Group4, false, {0x0F}, 8, {0x36, 0xC0}},
  };
  for (const auto& c : cases) {
    TPxCcittOptions o;
    o.scheme = c.scheme;
    o.twoD = c.twoD;
    o.width = c.width;
    EXPECT_EQ(CcittEncode(o, c.row.data(), c.row.size(), 1), c.expected) << c.what;
  }
}

TEST(CcittRoundTrip, EverySchemeAndOptionGivesTheRowsBack) {
  std::vector<TPxCcittOptions> configs;
  for (int width : {1, 7, 8, 61, 1728, 6000}) {
    for (int variant = 0; variant < 9; ++variant) {
      TPxCcittOptions o;
      o.width = width;
      switch (variant) {
        case 0: o.scheme = TPxCcittScheme::ModifiedHuffman; break;
        case 1: o.scheme = TPxCcittScheme::Group3; break;
        case 2: o.scheme = TPxCcittScheme::Group3; o.alignEol = true; o.lsbFirst = true; break;
        case 3: o.scheme = TPxCcittScheme::Group3; o.twoD = true; o.k = 2; break;
        case 4: o.scheme = TPxCcittScheme::Group3; o.twoD = true; o.k = 4; o.alignEol = true; o.endOfBlock = true; break;
        case 5: o.scheme = TPxCcittScheme::Group3; o.twoD = true; o.k = 1; o.eol = false; break;
        case 6: o.scheme = TPxCcittScheme::Group4; break;
        case 7: o.scheme = TPxCcittScheme::Group4; o.endOfBlock = true; o.lsbFirst = true; o.whiteIs1 = true; break;
        case 8: o.scheme = TPxCcittScheme::Group4; o.alignRows = true; break;
      }
      configs.push_back(o);
    }
  }
  for (const auto& o : configs) {
    Image src = Pattern(o.width);
    const std::vector<uint8_t> coded = CcittEncode(o, src.bits.data(), src.stride(), src.rows);
    Image back = Blank(o.width, src.rows);
    std::string error;
    const int rows = CcittDecode(o, coded, back.bits.data(), back.stride(), back.rows, &error);
    ClearPadding(src);
    EXPECT_EQ(rows, src.rows) << Describe(o) << ": " << error;
    for (int y = 0; y < src.rows && rows == src.rows; ++y)
      ASSERT_EQ(std::vector<uint8_t>(src.row(y), src.row(y) + src.stride()),
                std::vector<uint8_t>(back.row(y), back.row(y) + back.stride()))
          << Describe(o) << ", row " << y;
  }
}

TEST(CcittRoundTrip, WhiteIsOneRowsAreTheInverse) {
  TPxCcittOptions o;
  o.width = 13;
  o.scheme = TPxCcittScheme::Group4;
  const uint8_t row[2] = {0xF0, 0x00};  // 1 = black: four black pixels, then white
  const auto coded = CcittEncode(o, row, 2, 1);
  o.whiteIs1 = true;
  uint8_t out[2] = {};
  ASSERT_EQ(CcittDecode(o, coded, out, 2, 1), 1);
  EXPECT_EQ(out[0], 0x0F);
  EXPECT_EQ(out[1], 0xF8);  // bits past the width stay 0
}

TEST(CcittDecoder, StopsCleanlyAtTheEndOfTheData) {
  for (auto scheme : {TPxCcittScheme::ModifiedHuffman, TPxCcittScheme::Group3, TPxCcittScheme::Group4}) {
    TPxCcittOptions o;
    o.scheme = scheme;
    o.width = 200;
    Image src = Pattern(o.width);
    const auto coded = CcittEncode(o, src.bits.data(), src.stride(), src.rows);
    // Every truncation: never more rows than the data holds, never a crash.
    for (size_t cut = 0; cut < coded.size(); cut += 3) {
      Image back = Blank(o.width, src.rows + 2);
      const int rows = CcittDecode(o, std::span(coded).first(cut), back.bits.data(), back.stride(), back.rows);
      EXPECT_LT(rows, src.rows + 1) << Describe(o) << " cut at " << cut;
    }
    // Asking for more rows than were coded ends after the last one.
    Image back = Blank(o.width, src.rows + 5);
    EXPECT_EQ(CcittDecode(o, coded, back.bits.data(), back.stride(), back.rows), src.rows) << Describe(o);
  }
}

TEST(CcittDecoder, Group3ResumesAtTheNextEolAfterADamagedRow) {
  TPxCcittOptions o;
  o.scheme = TPxCcittScheme::Group3;
  o.alignEol = true;  // each EOL ends a byte, so row data can be found and spoiled
  o.width = 64;
  Image src = Blank(64, 3);
  src.Fill(10, 20, 0);
  src.Fill(30, 40, 1);
  src.Fill(50, 60, 2);
  auto coded = CcittEncode(o, src.bits.data(), src.stride(), 3);
  // Row 1's data starts after the second EOL (bytes ending in 0x01); make it invalid.
  int eols = 0;
  size_t at = 0;
  for (size_t i = 0; i < coded.size(); ++i)
    if (coded[i] == 0x01 && ++eols == 2) {
      at = i + 1;
      break;
    }
  ASSERT_GT(at, 0u);
  coded[at] = 0x00;  // eight zeros and a one: no white code, and too few zeros for an EOL
  coded[at + 1] = 0x80;
  TPxCcittDecoder decoder(o, coded);
  std::vector<uint8_t> row(8);
  ASSERT_TRUE(decoder.DecodeRow(row.data()));
  EXPECT_EQ(row[1], 0x3F);  // pixels 10..15
  ASSERT_TRUE(decoder.DecodeRow(row.data()));
  EXPECT_EQ(decoder.DamagedRows(), 1);
  ASSERT_TRUE(decoder.DecodeRow(row.data()));
  EXPECT_EQ(row[6], 0x3F);  // pixels 50..55: the row after the damage is intact
  EXPECT_EQ(row[7], 0xF0);
}

TEST(CcittDecoder, Group4InvalidCodeEndsDecoding) {
  TPxCcittOptions o;
  o.scheme = TPxCcittScheme::Group4;
  o.width = 100;
  const std::vector<uint8_t> junk = {0x80, 0x02, 0x03, 0xFF};  // V0, then zeros that are no mode
  std::vector<uint8_t> rows(13 * 4);
  std::string error;
  EXPECT_EQ(CcittDecode(o, junk, rows.data(), 13, 4, &error), 1);
  EXPECT_FALSE(error.empty());
}

TEST(CcittDecoder, RandomBytesNeverHangOrOverrun) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> data(rng() % 200);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    TPxCcittOptions o;
    o.scheme = static_cast<TPxCcittScheme>(i % 3);
    o.twoD = i % 2;
    o.width = 1 + static_cast<int>(rng() % 3000);
    std::vector<uint8_t> out(CcittRowBytes(o.width) * 20);
    CcittDecode(o, data, out.data(), CcittRowBytes(o.width), 20);
  }
}
