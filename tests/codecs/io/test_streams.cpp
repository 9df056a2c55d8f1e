/*
 * Tests the byte streams. TPxReader throws TPxDataError on any read, skip or seek past the data.
 * TPxFileStream must return the same bytes as the data in memory under random seeks and reads, and
 * keep writes that seek back over earlier bytes. Failing to open or create a file raises
 * EFOpenError or EFCreateError with a fixed message prefix.
 */
#include <gtest/gtest.h>

#include <random>

#include "codecs/io/byte_reader.h"
#include "codecs/io/errors.h"
#include "codecs/io/stream.h"
#include "tests/support/test_support.h"

using namespace px;

TEST(Streams, CheckedReaderStopsAtTheEnd) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
  TPxMemoryStream s = TPxMemoryStream::View(data);
  TPxReader r(s);
  // Bytes 1, 2 read low byte first give 0x0201. The next two, read high byte first, give 0x0304,
  // and the position is now 4.
  EXPECT_EQ(r.u16le(), 0x0201);
  EXPECT_EQ(r.u16be(), 0x0304);
  // Only 2 of the 6 bytes remain, so a 4-byte read throws.
  EXPECT_THROW(r.u32le(), TPxDataError);
  r.seek(2);
  EXPECT_EQ(r.u32be(), 0x03040506u);
  EXPECT_THROW(r.skip(1), TPxDataError);
  // The data is 6 bytes long, so seeking to 7 is refused.
  EXPECT_THROW(r.seek(7), TPxDataError);
  r.seek(0);
  // A length larger than the data is refused before anything is allocated.
  EXPECT_THROW(r.bytes(uint64_t{1} << 40), TPxDataError);
}

TEST(Streams, FileStreamMatchesMemoryUnderRandomAccess) {
  test::TempDir dir;
  std::vector<uint8_t> data(300000);
  // A fixed seed makes every run read the same positions.
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  test::WriteFile(dir.file("f"), data);
  TPxFileStream f(dir.file("f"), TPxFileStream::Mode::Read);
  EXPECT_EQ(f.Size(), static_cast<int64_t>(data.size()));
  std::vector<uint8_t> buf(100000);
  for (int i = 0; i < 200; ++i) {
    const size_t pos = rng() % data.size();
    // Every third read is large (up to 69999 bytes), so it crosses any internal buffer. The others
    // are small. buf holds 100000 bytes, so both kinds fit.
    const size_t n = (i % 3 == 0) ? rng() % 70000 : rng() % 20;
    f.Seek(static_cast<int64_t>(pos));
    const size_t got = f.Read(buf.data(), n);
    // Near the end, a read returns only what is left, for example 5 bytes when pos is size - 5.
    ASSERT_EQ(got, std::min(n, data.size() - pos));
    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(got), data.begin() + static_cast<long>(pos)));
  }
}

TEST(Streams, FileStreamWritesWithSeeksBack) {
  test::TempDir dir;
  {
    TPxFileStream f(dir.file("w"), TPxFileStream::Mode::Create);
    TPxWriter w(f);
    w.u32le(0);
    std::vector<uint8_t> big(600000, 7);
    w.bytes(big);
    w.seek(0);
    w.u32le(0xAABBCCDD);
    // Seeking to the end after the rewrite appends. The total is 4 + 600000 + 1 = 600005 bytes.
    w.seek(static_cast<int64_t>(4 + big.size()));
    w.u8(9);
  }
  const auto back = test::ReadFile(dir.file("w"));
  ASSERT_EQ(back.size(), 600005u);
  // The value written at 0 is little-endian, so byte 0 is 0xDD and byte 3 is 0xAA.
  EXPECT_EQ(back[0], 0xDD);
  EXPECT_EQ(back[3], 0xAA);
  EXPECT_EQ(back[4], 7);
  EXPECT_EQ(back.back(), 9);
}

TEST(Streams, OpenAndCreateFailuresCarryTheirTexts) {
  try {
    TPxFileStream f("/nonexistent/dir/x.bmp", TPxFileStream::Mode::Read);
    FAIL();
  } catch (const EFOpenError& e) {
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the quoted path text.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"/nonexistent/dir/x.bmp\". ", 0), 0u) << e.what();
  }
  try {
    TPxFileStream f("/nonexistent/dir/x.bmp", TPxFileStream::Mode::Create);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"/nonexistent/dir/x.bmp\". ", 0), 0u) << e.what();
  }
}
