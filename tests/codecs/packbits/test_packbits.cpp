// PackBits: the classic worked example, the edge cases of both directions, round trips.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/packbits/packbits.h"

using namespace px;
using Bytes = std::vector<uint8_t>;

// Header bytes decode as 0xFE (-2) repeating 0xAA three times, 0x02 copying three literals, 0xFD
// (-3) repeating four times, 0x03 copying four literals and 0xF7 (-9) repeating ten times:
// 3+3+4+4+10 = 24 output bytes from all 15 input bytes.
TEST(PackBitsDecode, WorkedExample) {
  const Bytes coded = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  const Bytes expected = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                          0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  Bytes out(expected.size());
  const auto r = packbits::Decode(coded, out);
  EXPECT_EQ(r.written, expected.size());
  EXPECT_EQ(r.consumed, coded.size());
  EXPECT_EQ(out, expected);
}

TEST(PackBitsDecode, EdgeCases) {
  struct Case {
    const char* what;
    Bytes in;
    size_t room;
    Bytes out;
    size_t consumed;
  };
  // Each case gives the output room and the expected input consumed. 0xF9 is -7, a run of eight,
  // cut to the room of three after header and byte are consumed. A literal header 0x02 (three
  // bytes) is consumed whole though only two fit, and decoding stops before the next header.
  const std::vector<Case> cases = {
      {"-128 is a no-op", {0x80, 0x00, 0x07}, 4, {0x07}, 3},
      {"literal cut by the input keeps its bytes", {0x04, 0x01, 0x02}, 8, {0x01, 0x02}, 3},
      {"repeat without its byte", {0xFD}, 8, {}, 1},
      {"output full stops inside a repeat", {0xF9, 0x05, 0x00, 0x09}, 3, {0x05, 0x05, 0x05}, 2},
      {"literal longer than the room is consumed whole", {0x02, 1, 2, 3, 0x00, 4}, 2, {1, 2}, 4},
      {"nothing in, nothing out", {}, 4, {}, 0},
  };
  for (const auto& c : cases) {
    // Filling with 0xEE and trimming to r.written checks exactly the bytes the decoder reports as
    // written.
    Bytes out(c.room, 0xEE);
    const auto r = packbits::Decode(c.in, out);
    out.resize(r.written);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(r.consumed, c.consumed) << c.what;
  }
}

TEST(PackBitsEncode, RunsAndLiterals) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
  };
  const Bytes b128(128, 7), b129(129, 7);
  Bytes lit200(200);
  for (size_t i = 0; i < lit200.size(); ++i) lit200[i] = static_cast<uint8_t>(i);
  // 200 literals split into header 127 (128 bytes) and header 71 (72 bytes), 128 + 72 = 200.
  Bytes lit200Coded = {127};
  lit200Coded.insert(lit200Coded.end(), lit200.begin(), lit200.begin() + 128);
  lit200Coded.push_back(71);
  lit200Coded.insert(lit200Coded.end(), lit200.begin() + 128, lit200.end());
  // 0x81 is -127, a run of 128, so a 129th byte becomes a one-byte literal with header 0. With the
  // default run length, three equal bytes stay inside a literal while four become a run: 1, 2 as
  // literal header 1, 0xFD for four 3s, then literal 4.
  const std::vector<Case> cases = {
      {"run of 128", b128, {0x81, 7}},
      {"run of 129 is a run and a literal", b129, {0x81, 7, 0x00, 7}},
      {"runs of 3 stay literal", {1, 1, 1, 2, 2, 2}, {5, 1, 1, 1, 2, 2, 2}},
      {"run of 4 between literals", {1, 2, 3, 3, 3, 3, 4}, {1, 1, 2, 0xFD, 3, 0, 4}},
      {"long literal splits at 128", lit200, lit200Coded},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    Bytes out;
    packbits::Encode(c.in, out);
    EXPECT_EQ(out, c.out) << c.what;
    // Every encoding must fit within the bound given by WorstCase for its input size.
    EXPECT_LE(out.size(), packbits::WorstCase(c.in.size())) << c.what;
  }
  Bytes pairs;
  // With a minimum run of 2 a pair becomes a run: 0xFF (-1) repeats 5 twice, then a one-byte
  // literal 6.
  packbits::Encode(Bytes{5, 5, 6}, pairs, 2);
  EXPECT_EQ(pairs, (Bytes{0xFF, 5, 0, 6})) << "minRun 2";
}

TEST(PackBitsRoundTrip, RandomRowsComeBack) {
  // A fixed seed gives the same 500 rows on every run.
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    Bytes row(rng() % 700);
    // Mostly runs of varying length, some noise.
    for (size_t k = 0; k < row.size();) {
      // Two runs in three are 1 to 6 bytes long and the rest up to 300, clipped to the row's end.
      const size_t len = std::min<size_t>(row.size() - k, 1 + rng() % (rng() % 3 ? 6 : 300));
      const uint8_t v = static_cast<uint8_t>(rng() % 4);
      // About one byte in eight is random noise that breaks the run.
      for (size_t j = 0; j < len; ++j) row[k + j] = rng() % 8 ? v : static_cast<uint8_t>(rng());
      k += len;
    }
    Bytes coded;
    // The minimum run length cycles through 2 to 5.
    packbits::Encode(row, coded, 2 + i % 4);
    ASSERT_LE(coded.size(), packbits::WorstCase(row.size()));
    // The output is sized to the row exactly, so a decoder that wrote more or less would fail the
    // written count.
    Bytes back(row.size());
    const auto r = packbits::Decode(coded, back);
    ASSERT_EQ(r.written, row.size());
    ASSERT_EQ(r.consumed, coded.size());
    ASSERT_EQ(back, row);
  }
}
