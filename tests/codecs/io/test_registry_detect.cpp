/*
 * Tests the format registry and content detection. FormatRegistry() is the global table of
 * built-in rows plus any added plug-in rows, while a local TPxFormatRegistry can be edited without
 * touching it. DetectStreamFormat reads a stream's bytes and returns a format id, or 0 when
 * nothing matches. DetectFileFormat also weighs the file's extension. The helpers build minimal
 * TIFF, BMP and icon files in memory so that each signature rule and its limits can be probed
 * directly. The plug-in test adds a row to the global registry and removes it again before it
 * returns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/bmp/bmp.h"
#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"

using namespace px;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs stream detection on a view of the bytes and checks that detection leaves the position where
// it started, at 0.
int Detect(const Bytes& b) {
  TPxMemoryStream s = TPxMemoryStream::View(b);
  const int id = DetectStreamFormat(s);
  EXPECT_EQ(s.Position(), 0);
  return id;
}

// A little-endian TIFF with one directory holding the given (tag, type, count, value).
Bytes Tiff(std::initializer_list<std::array<uint32_t, 4>> entries, size_t pad = 64) {
  // Little-endian header with the first directory at offset 8. Only the low byte of the entry
  // count is written, so fewer than 256 entries fit. For example, two entries give 8 + 2 + 24
  // bytes before padding.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  b.push_back(static_cast<uint8_t>(entries.size()));
  b.push_back(0);
  for (const auto& e : entries) {
    // Each entry is 12 bytes: a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value, all
    // low byte first.
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(e[0] >> (8 * i)));
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(e[1] >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(e[2] >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(e[3] >> (8 * i)));
  }
  // No next-directory offset is written. The zero padding supplies it as 0 and keeps readers that
  // look past the directory inside the buffer.
  b.resize(b.size() + pad, 0);
  return b;
}

// A real BMP made by this library's own writer for a 5 x 3 pattern, with no progress callback and
// abort never set.
Bytes SmallBmp() {
  TPxBitmap bmp = test::MakePattern(5, 3);
  TIOParamsVals p;
  TPxMemoryStream out;
  std::atomic<bool> abort{false};
  TPxProgress pr(nullptr, &abort);
  WriteBmpStream(out, bmp, p, false, pr);
  return out.Buffer();
}

Bytes IconDirectory(uint16_t type) {
  // Six-byte directory header: two zero bytes, the type (1 gives an icon and 2 a cursor in the
  // cases below) as a 16-bit value, and a count of one entry.
  Bytes b = {0, 0, static_cast<uint8_t>(type), 0, 1, 0};
  Bytes entry = {16, 16, 0, 0, 1, 0, 32, 0, 0x10, 0, 0, 0, 22, 0, 0, 0};
  b.insert(b.end(), entry.begin(), entry.end());
  // One 16-byte entry follows the header, and the buffer is zero-filled to 64 bytes.
  b.resize(64, 0);
  return b;
}

}  // namespace

TEST(Registry, BuiltInRowsInOrderWithExtensionLookup) {
  const auto& reg = FormatRegistry();
  // File type ids of the internal rows, in the order the registry must hold them.
  const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 28, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19, 20, 24, 15, 29, 30, 31, 32, 33};
  int i = 0;
  for (const auto& row : reg.Rows())
    if (row.Internal) {
      // Guards the index into expected before it is used, so an extra internal row fails the test
      // instead of reading past the array.
      ASSERT_LT(i, 27);
      EXPECT_EQ(row.FileType, expected[i++]);
    }
  EXPECT_EQ(i, 27);
  struct Case {
    const char* ext;
    int id;
  } cases[] = {{"tif", 1}, {".TIFF", 1}, {"xif", 1}, {"JPE", 3}, {".pix", 11}, {"pgm", 12},
               {"j2c", 14}, {"sr2", 20},  {"psd", 24}, {"dicom", 28}, {"avi", 15}, {"webp", 29},
               {"avifs", 30}, {"HEIC", 31}, {"hif", 31}, {"jxl", 32}, {"svgz", 33}};
  for (const auto& c : cases) {
    const auto* row = reg.FindByExtension(c.ext);
    ASSERT_NE(row, nullptr) << c.ext;
    EXPECT_EQ(row->FileType, c.id) << c.ext;
  }
  EXPECT_EQ(reg.FindByExtension("xyz"), nullptr);
  // Extension(type, i) gives the i-th extension of a row. Index 5 is TIFF's last one, so index 6
  // gives an empty string.
  EXPECT_EQ(reg.Extension(ioTIFF, 0), "tif");
  EXPECT_EQ(reg.Extension(ioTIFF, 5), "xif");
  EXPECT_EQ(reg.Extension(ioTIFF, 6), "");
}

TEST(Registry, PluginRowsAreAddedFoundAndRemoved) {
  // A local registry, so the removals below leave the global table unchanged.
  TPxFormatRegistry reg;
  TPxFileFormatInfo row;
  row.FileType = 4096;
  row.FullName = "Made Up";
  row.Extensions = "MUP;TIF";
  row.Internal = false;
  row.TestRoutine = [](TPxStream&) { return false; };
  reg.Add(row);
  EXPECT_EQ(reg.PluginCount(), 1);
  EXPECT_EQ(reg.FindByExtension("mup")->FileType, 4096);
  // The plug-in also claims TIF, but the built-in TIFF row comes first and is the one returned.
  EXPECT_EQ(reg.FindByExtension("tif")->FileType, 1);  // first row wins
  reg.Remove(4096);
  EXPECT_EQ(reg.Find(4096), nullptr);
  // Built-in rows can be removed too. Once RAW is gone, its extension cr2 no longer resolves.
  reg.Remove(ioRAW);
  EXPECT_EQ(reg.FindByExtension("cr2"), nullptr);
}

TEST(Detect, ContentTestsAndTheirLimits) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  jpeg.resize(64, 0);
  // Puts n bytes of 0x11 in front of the JPEG. A start after 100 bytes is still found, one after
  // 200 is not.
  auto withGarbage = [&](size_t n) {
    Bytes b(n, 0x11);
    b.insert(b.end(), jpeg.begin(), jpeg.end());
    return b;
  };
  Bytes gif13 = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  Bytes gif14 = gif13;
  // The 13-byte GIF is not detected. One more byte, here 0x3B, makes it a GIF.
  gif14.push_back(0x3B);
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10, 0};
  Bytes j2k = {0xFF, 0x4F, 0xFF, 0x51, 0, 0};
  Bytes jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0};
  Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3};
  Bytes psdWithEarlyJpeg = psd;
  // JPEG start bytes placed after the PSD header must not turn the file into a JPEG.
  psdWithEarlyJpeg.insert(psdWithEarlyJpeg.end(), {0, 0, 0, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  Bytes dicom(140, 0);
  // 128 zero bytes followed by "DICM".
  std::memcpy(&dicom[128], "DICM", 4);
  Bytes pnm = {'P', '6', ' ', '#', 'c', '\n', '2', ' ', '2', ' ', '2', '5', '5', '\n'};
  const std::string commented = "P5\n# made by a scanner, 2 passes\n3 2\n255\n";
  Bytes pnmWithSpacedComment(commented.begin(), commented.end());
  pnmWithSpacedComment.resize(pnmWithSpacedComment.size() + 6, 0);
  Bytes pbmWithoutMax = {'P', '4', '\n', '8', ' ', '1', '\n', 0};
  Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
  // An 18-byte header followed by 4 x 4 pixels of 3 bytes each, which is 48 bytes.
  tga.resize(18 + 48, 0x80);
  Bytes pcx(200, 0);
  pcx[0] = 0x0A;
  pcx[1] = 5;
  // The 4-byte signature is followed by a first-page offset of 16, which lies inside the 32-byte
  // buffer.
  Bytes dcx = {0xB1, 0x68, 0xDE, 0x3A, 16, 0, 0, 0, 0, 0, 0, 0};
  dcx.resize(32, 0);
  Bytes dcxBadOffset = dcx;
  // An offset of 200 points past the end of the 32 bytes, and detection rejects it.
  dcxBadOffset[4] = 200;
  Bytes avi = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 0};
  Bytes tiffNoWidth = Tiff({{257, 3, 1, 4}});
  Bytes tiff = Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}});
  // The case names below treat these two as camera raw. Stream detection alone returns 0 for them,
  // not TIFF.
  Bytes cfa = Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {262, 3, 1, 32803}});
  Bytes dng = Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {50706, 1, 4, 0x00000401}});

  struct Case {
    const char* what;
    Bytes bytes;
    int id;
  } cases[] = {
      {"jpeg after 100 bytes of garbage", withGarbage(100), ioJPEG},
      {"jpeg after 200 bytes of garbage", withGarbage(200), 0},
      {"13-byte gif", gif13, 0},
      {"14-byte gif", gif14, ioGIF},
      {"png", png, ioPNG},
      {"bmp", SmallBmp(), ioBMP},
      {"tiff", tiff, ioTIFF},
      {"tiff without ImageWidth", tiffNoWidth, 0},
      {"cfa tiff is camera raw", cfa, 0},
      {"dng tiff is camera raw", dng, 0},
      {"j2k", j2k, ioJ2K},
      {"jp2", jp2, ioJP2},
      {"psd", psd, ioPSD},
      {"psd with a JPEG thumbnail near the start", psdWithEarlyJpeg, ioPSD},
      {"dicom", dicom, ioDICOM},
      {"icon", IconDirectory(1), ioICO},
      {"cursor", IconDirectory(2), ioCUR},
      {"tga", tga, ioTGA},
      {"pnm with comment", pnm, ioPXM},
      {"pbm without maxval", pbmWithoutMax, ioPXM},
      {"pnm whose comment holds blanks", pnmWithSpacedComment, ioPXM},
      {"pcx", pcx, ioPCX},
      {"dcx", dcx, ioDCX},
      {"dcx with offset past the end", dcxBadOffset, 0},
      {"avi", avi, ioAVI},
      {"empty", {}, 0},
      {"text", {'h', 'e', 'l', 'l', 'o'}, 0},
  };
  // The case text is printed on failure, so a failing signature can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(Detect(c.bytes), c.id) << c.what;
}

TEST(Detect, NewerFormatsBySignature) {
  auto ftyp = [](std::string major, std::vector<std::string> compatible) {
    // Box size is 4 (size) + 4 ('ftyp') + 4 (major brand) + 4 (minor version) + 4 per compatible
    // brand. Only its low byte is set. For example, two brands give 24, and with the 32 padding
    // bytes the buffer holds 56 bytes.
    Bytes b = {0, 0, 0, static_cast<uint8_t>(16 + 4 * compatible.size()), 'f', 't', 'y', 'p'};
    b.insert(b.end(), major.begin(), major.end());
    b.insert(b.end(), 4, 0);
    for (const auto& c : compatible) b.insert(b.end(), c.begin(), c.end());
    b.resize(b.size() + 32, 0);
    return b;
  };
  auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  // The RIFF size 0x18 = 24 matches the 32-byte buffer minus the 8-byte RIFF header.
  Bytes webp = {'R', 'I', 'F', 'F', 0x18, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  webp.resize(32, 0);
  Bytes jxlBox = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0};
  // An early FF D8 FF inside a container must not make it a JPEG.
  Bytes avifWithJpegBytes = ftyp("avif", {"mif1", "miaf"});
  // Indices 40 to 42 fall in the padding after the 24-byte box, so the container's brand must
  // decide before any JPEG scan does.
  avifWithJpegBytes[40] = 0xFF, avifWithJpegBytes[41] = 0xD8, avifWithJpegBytes[42] = 0xFF;
  const struct {
    const char* what;
    Bytes bytes;
    int id;
  } cases[] = {
      {"webp", webp, ioWEBP},
      {"avif by major brand", ftyp("avif", {"mif1"}), ioAVIF},
      {"avif by compatible brand", ftyp("mif1", {"miaf", "avif"}), ioAVIF},
      {"avif with jpeg-like bytes", avifWithJpegBytes, ioAVIF},
      {"heic", ftyp("heic", {"mif1", "heic"}), ioHEIF},
      {"heif by compatible brand", ftyp("mif1", {"heic"}), ioHEIF},
      {"mp4 is not an image", ftyp("isom", {"mp41"}), 0},
      {"jxl code stream", {0xFF, 0x0A, 0xFA, 0x00}, ioJXL},
      {"jxl container", jxlBox, ioJXL},
      {"svg", text("<svg xmlns='http://www.w3.org/2000/svg'/>"), ioSVG},
      {"svg after declaration, comment and doctype",
       text("\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- a > b -->\n<!DOCTYPE svg>\n<svg width='1'>"), ioSVG},
      {"other xml", text("<?xml version='1.0'?><html><svg/></html>"), 0},
      {"svg-like word", text("<svgx/>"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Detect(c.bytes), c.id) << c.what;
}

TEST(Detect, StreamPositionIsWhereDetectionStarted) {
  Bytes b(10, 0);
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  b.insert(b.end(), gif.begin(), gif.end());
  TPxMemoryStream s = TPxMemoryStream::View(b);
  // Detection starts at the current position, 10, where the GIF begins. Afterwards the position is
  // back at 10, not 0.
  s.Seek(10);
  EXPECT_EQ(DetectStreamFormat(s), ioGIF);
  EXPECT_EQ(s.Position(), 10);
}

TEST(Detect, FileRulesCombineContentAndExtension) {
  test::TempDir dir;
  const Bytes png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 0};
  test::WriteFile(dir.file("p.gif"), png);
  test::WriteFile(dir.file("p.png"), png);
  test::WriteFile(dir.file("cursor.ico"), IconDirectory(2));
  test::WriteFile(dir.file("plain.cr2"), Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}}));
  test::WriteFile(dir.file("noext"), png);
  // With the second argument true, content and extension must agree: PNG bytes named .gif give 0.
  // With it false, the content wins.
  EXPECT_EQ(DetectFileFormat(dir.file("p.gif"), true), 0);
  EXPECT_EQ(DetectFileFormat(dir.file("p.gif"), false), ioPNG);
  EXPECT_EQ(DetectFileFormat(dir.file("p.png"), true), ioPNG);
  // Cursor content under an .ico name is accepted, and the result is the extension's ICO, not CUR.
  EXPECT_EQ(DetectFileFormat(dir.file("cursor.ico"), true), ioICO);
  // Plain TIFF content is reported as RAW when the extension is cr2.
  EXPECT_EQ(DetectFileFormat(dir.file("plain.cr2"), false), ioRAW);
  // Without an extension, the check requested by true cannot pass, and the result is 0.
  EXPECT_EQ(DetectFileFormat(dir.file("noext"), true), 0);
  // A missing file, an empty path and a directory all give 0 rather than throwing.
  EXPECT_EQ(DetectFileFormat(dir.file("missing.png"), false), 0);
  EXPECT_EQ(DetectFileFormat("", false), 0);
  EXPECT_EQ(DetectFileFormat(dir.path().string(), false), 0);
}

TEST(Detect, PluginTestRoutinesAndRowsTakePrecedenceByExtension) {
  TPxFileFormatInfo row;
  row.FileType = ioPluginFirst + 77;
  row.FullName = "Test plug-in";
  row.Extensions = "TPX";
  row.Internal = false;
  // The routine reads from the stream. Detect still finds the position at 0, so detection restores
  // it after the plug-in test runs.
  row.TestRoutine = [](TPxStream& s) {
    char magic[4] = {};
    return s.Read(magic, 4) == 4 && std::memcmp(magic, "TPX!", 4) == 0;
  };
  // This changes the global registry. The row is removed at the end, since EXPECT failures do not
  // stop the test, so later tests never see it.
  FormatRegistry().Add(row);
  EXPECT_EQ(Detect({'T', 'P', 'X', '!', 0}), ioPluginFirst + 77);
  test::TempDir dir;
  test::WriteFile(dir.file("a.tpx"), SmallBmp());
  // BMP content under the plug-in's extension gives the plug-in id: the plug-in row takes
  // precedence over the content.
  EXPECT_EQ(DetectFileFormat(dir.file("a.tpx"), false), ioPluginFirst + 77);
  FormatRegistry().Remove(ioPluginFirst + 77);
}
