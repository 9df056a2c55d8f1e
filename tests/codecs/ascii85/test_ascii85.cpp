/*
 * Checks the ASCII85 block encoder and decoder. EncodeBlock turns bytes into text that ends in the
 * "~>" marker, with CR LF line breaks, and returns the number of encoded characters, leaving out
 * the breaks and the marker. Every encoding is decoded again with DecodeBlock and must give back
 * the input bytes. Malformed text must make DecodeBlock return false.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/ascii85/ascii85.h"

using namespace px;

namespace {

std::string Encode(const std::vector<uint8_t>& data, size_t* chars = nullptr) {
  std::vector<uint8_t> out;
  const size_t n = ascii85::EncodeBlock(data, out);
  if (chars) *chars = n;
  return std::string(out.begin(), out.end());
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on CR LF only. The check after the loop fails unless the text ends right after a CR LF,
  // so a bare LF or a missing final break shows up.
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

}  // namespace

// A full four-byte group gives five characters, and an all-zero full group gives one 'z'. A last
// group of k bytes gives k + 1 characters, so one zero byte gives 2 and three give 4. Empty input
// is only the marker and a break.
TEST(Ascii85, KnownBlocks) {
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
    size_t chars;
  } cases[] = {
      {{}, "~>\r\n", 0},
      {Bytes("Man "), "9jqo^~>\r\n", 5},
      {Bytes("Man is d"), "9jqo^BlbD-~>\r\n", 10},
      {{0, 0, 0, 0}, "z~>\r\n", 1},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "zz~>\r\n", 2},
      {{0}, "!!~>\r\n", 2},             // a short last group is never 'z'
      {{0, 0, 0}, "!!!!~>\r\n", 4},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!~>\r\n", 5},
      {{'M', 'a'}, "9jn~>\r\n", 3},
  };
  for (const Case& c : cases) {
    size_t chars = 0;
    EXPECT_EQ(Encode(c.in, &chars), c.out);
    EXPECT_EQ(chars, c.chars);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ascii85::DecodeBlock(c.out, back));
    EXPECT_EQ(back, c.in);
  }
}

TEST(Ascii85, LinesReachSeventyFiveBeforeTheyBreak) {
  // Mixed 'z' and five-character groups give lines of 75 to 79 characters.
  std::mt19937 rng(7);
  for (size_t size : {0u, 59u, 60u, 61u, 64u, 300u, 1001u, 4096u}) {
    std::vector<uint8_t> data(size);
    // Every third four-byte group is all zeros, and the others are random; seed 7 makes each run
    // repeatable.
    for (size_t i = 0; i < size; ++i) data[i] = (i / 4) % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
    size_t chars = 0;
    const std::string text = Encode(data, &chars);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    size_t counted = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      // A line breaks once it holds 75 characters or more; adding a group of at most five
      // characters to 74 caps it at 79.
      EXPECT_GE(lines[i].size(), 75u) << "size " << size << " line " << i;
      EXPECT_LE(lines[i].size(), 79u) << "size " << size << " line " << i;
      counted += lines[i].size();
    }
    const std::string& last = lines.back();
    ASSERT_TRUE(last.ends_with("~>"));
    EXPECT_LT(last.size() - 2, 75u);
    counted += last.size() - 2;
    EXPECT_EQ(chars, counted) << "the count leaves out line breaks and the end marker";
    std::vector<uint8_t> back;
    ASSERT_TRUE(ascii85::DecodeBlock(text, back));
    EXPECT_EQ(back, data);
  }
}

TEST(Ascii85, FifteenGroupsMakeOneFullLine) {
  std::string line;
  for (int i = 0; i < 15; ++i) line += "5s[e&";
  // 60 bytes are 15 groups of five characters, exactly 75, so a break follows and the marker sits
  // on a line of its own. 56 bytes are 14 groups, 70 characters, with no break before the marker.
  EXPECT_EQ(Encode(std::vector<uint8_t>(60, 'A')), line + "\r\n~>\r\n");
  EXPECT_EQ(Encode(std::vector<uint8_t>(56, 'A')), line.substr(0, 70) + "~>\r\n");
}

TEST(Ascii85, DecoderRejectsBadText) {
  std::vector<uint8_t> out;
  // In order: no end marker, a character outside the alphabet, 'z' inside a group, a full group
  // one above the encoding of the all-ones group, and a last group of a single character.
  for (const char* bad : {"9jqo^", "9j{o^~>", "9jzo^~>", "s8W-\"~>", "9~>"}) {
    out.clear();
    EXPECT_FALSE(ascii85::DecodeBlock(bad, out)) << bad;
  }
}
