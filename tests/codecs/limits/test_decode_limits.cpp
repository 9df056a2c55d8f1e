// Every reader refuses a file that claims a huge picture before allocating it: each
// hostile file is loaded in a child process whose address space is capped below what the
// claimed picture would take, and must fail with "image too large".

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/limits.h"
#include "codecs/register_codecs.h"
#include "tests/support/test_support.h"

using namespace px;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSide = 16000;  // 16000 x 16000 x 3 bytes = 768 MB, far over the cap below

// These helpers append bytes; the 32-bit versions split the value into two 16-bit halves in the
// matching byte order.
void Put16LE(Bytes& b, uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
void Put32LE(Bytes& b, uint32_t v) { Put16LE(b, v & 0xFFFF), Put16LE(b, v >> 16); }
void Put16BE(Bytes& b, uint32_t v) { b.push_back((v >> 8) & 0xFF), b.push_back(v & 0xFF); }
void Put32BE(Bytes& b, uint32_t v) { Put16BE(b, v >> 16), Put16BE(b, v & 0xFFFF); }
// Set32BE and Set16BE overwrite bytes in place at `at`, so the offset must already lie inside the
// buffer.
void Set32BE(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Set16BE(Bytes& b, size_t at, uint32_t v) { b[at] = static_cast<uint8_t>(v >> 8), b[at + 1] = static_cast<uint8_t>(v); }

// Returns the offset of the first match at or after `from`. Throwing on a miss makes the case fail
// instead of patching the wrong bytes.
size_t Find(const Bytes& b, std::string_view what, size_t from = 0) {
  const Bytes needle(what.begin(), what.end());
  auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), needle.begin(), needle.end());
  if (it == b.end()) throw std::runtime_error("marker not found");
  return static_cast<size_t>(it - b.begin());
}

// Counts every match from `from`, overlapping ones included, because the search resumes one byte
// after each hit.
size_t Count(const Bytes& b, std::string_view what, size_t from) {
  const Bytes needle(what.begin(), what.end());
  size_t n = 0;
  for (auto it = b.begin() + static_cast<std::ptrdiff_t>(from);
       (it = std::search(it, b.end(), needle.begin(), needle.end())) != b.end(); ++it)
    ++n;
  return n;
}

// A small picture written by our own writer for `fileType`.
Bytes Written(int fileType, const std::function<void(TIOParamsVals&)>& options = {}) {
  // The 16 x 16 RGB picture is encoded into memory, giving the JPEG, J2K, WebP and AVIF cases a
  // real stream whose size fields are then patched.
  TPxBitmap bitmap;
  bitmap.Allocate(16, 16, px24RGB);
  TImageIO io(&bitmap);
  if (options) options(io.Params);
  TPxMemoryStream out;
  io.SaveToStream(out, fileType);
  return out.Buffer();
}

// The IHDR claims 16000 x 16000 at 8 bits with colour type 2 (RGB). Each chunk's CRC covers its
// type and data but not its length, which is why `start` is taken after the length is written.
Bytes Png() {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const Bytes& data) {
    Put32BE(b, static_cast<uint32_t>(data.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    Put32BE(b, static_cast<uint32_t>(crc32(0, &b[start], static_cast<uInt>(b.size() - start))));
  };
  Bytes ihdr;
  Put32BE(ihdr, kSide), Put32BE(ihdr, kSide);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  // Only 4096 zero bytes are deflated into IDAT, a tiny fraction of what the header claims. `zn`
  // goes in as the buffer size and comes back as the compressed length.
  Bytes raw(4096, 0), z(8192);
  uLongf zn = z.size();
  compress(z.data(), &zn, raw.data(), raw.size());
  z.resize(zn);
  chunk("IDAT", z);
  chunk("IEND", {});
  return b;
}

// A BITMAPFILEHEADER with pixel data at 54 precedes a 40-byte info header claiming 16000 x 16000,
// one plane, 24 bits and no compression, followed by 4 KB of filler.
Bytes Bmp() {
  Bytes b = {'B', 'M'};
  Put32LE(b, 0), Put32LE(b, 0), Put32LE(b, 54), Put32LE(b, 40), Put32LE(b, kSide), Put32LE(b, kSide);
  Put16LE(b, 1), Put16LE(b, 24), Put32LE(b, 0), Put32LE(b, 0), Put32LE(b, 2835), Put32LE(b, 2835), Put32LE(b, 0), Put32LE(b, 0);
  b.resize(b.size() + 4096, 0x80);
  return b;
}

// The logical screen and the single image descriptor both claim the full size. After the
// descriptor come a flags byte, the minimum code size, one short data sub-block, its terminator
// and the 0x3B trailer.
Bytes Gif() {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16LE(b, kSide), Put16LE(b, kSide);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // 2-entry global colour table
  b.push_back(0x2C);
  Put16LE(b, 0), Put16LE(b, 0), Put16LE(b, kSide), Put16LE(b, kSide);
  b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return b;
}

// A little-endian TIFF with its only IFD at offset 8 and nine entries. SHORT values (type 3) are
// left-justified in the 4-byte field, LONG values (type 4) fill it, and width, length and rows per
// strip (tags 256, 257 and 278) take kSide.
Bytes Tiff() {
  Bytes b = {'I', 'I', 42, 0};
  Put32LE(b, 8);
  const uint16_t tags[][3] = {{256, 4, 0}, {257, 4, 0}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2}, {273, 4, 200},
                              {277, 3, 3}, {278, 4, 0}, {279, 4, 4096}};
  Put16LE(b, 9);
  for (const auto& t : tags) {
    Put16LE(b, t[0]), Put16LE(b, t[1]), Put32LE(b, 1);
    if (t[1] == 3) Put16LE(b, t[2]), Put16LE(b, 0);
    else Put32LE(b, t[0] == 256 || t[0] == 257 || t[0] == 278 ? kSide : t[2]);
  }
  Put32LE(b, 0);
  // The header and IFD end at 8 + 2 + 9 * 12 + 4 = 122 bytes, so padding to 200 puts the single
  // 4096-byte strip exactly at the offset tag 273 gives.
  b.resize(200 + 4096, 0x40);
  return b;
}

// A 128-byte PCX header: the window maximum at 8 to 11 is inclusive, hence kSide - 1, with three
// planes at 65 and kSide bytes per line at 66.
Bytes Pcx() {
  Bytes b(128, 0);
  b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = 8;
  b[8] = (kSide - 1) & 0xFF, b[9] = (kSide - 1) >> 8, b[10] = (kSide - 1) & 0xFF, b[11] = (kSide - 1) >> 8;
  b[65] = 3, b[66] = kSide & 0xFF, b[67] = kSide >> 8, b[68] = 1;
  b.resize(128 + 4096, 0xC1);
  return b;
}

// An 18-byte TGA header for uncompressed true colour (type 2) at 24 bits, followed by 4 KB of
// body.
Bytes Tga() {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16LE(b, kSide), Put16LE(b, kSide);
  b.insert(b.end(), {24, 0x20});
  b.resize(b.size() + 4096, 0x10);
  return b;
}

// A binary P6 header announcing 768 MB of samples, of which only 4 KB follow.
Bytes Pnm() {
  const std::string head = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  Bytes b(head.begin(), head.end());
  b.resize(b.size() + 4096, 0x33);
  return b;
}

// A version 1 PSD header: six reserved bytes, then 3 channels, height, width, 8 bits and colour
// mode 3. The three section lengths are zero, and compression 0 means raw data follows.
Bytes Psd() {
  Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Put16BE(b, 3), Put32BE(b, kSide), Put32BE(b, kSide), Put16BE(b, 8), Put16BE(b, 3);
  Put32BE(b, 0), Put32BE(b, 0), Put32BE(b, 0), Put16BE(b, 0);
  b.resize(b.size() + 4096, 0x20);
  return b;
}

// Type 0 and a zero fixed header are followed by width and height as WBMP multi-byte integers,
// seven bits per byte with the top bit meaning more bytes follow. 16000 >> 7 is 125, giving 0xFD,
// and 16000 & 0x7F gives 0.
Bytes Wbmp() {
  Bytes b = {0, 0};
  for (int i = 0; i < 2; ++i) b.insert(b.end(), {static_cast<uint8_t>(0x80 | (kSide >> 7)), static_cast<uint8_t>(kSide & 0x7F)});
  b.resize(b.size() + 4096, 0x55);
  return b;
}

// Patches the baseline SOF0 frame. The marker is followed by a 2-byte length and the precision
// byte, so the height is at +5 and the width at +7. A stream using another SOF marker makes Find
// throw.
Bytes Jpeg() {
  Bytes b = Written(ioJPEG);
  const size_t sof = Find(b, "\xFF\xC0");
  Set16BE(b, sof + 5, kSide), Set16BE(b, sof + 7, kSide);
  return b;
}

// Offsets count from the SIZ marker: Lsiz is at +2 and Rsiz at +4, so Xsiz and Ysiz are at +6 and
// +10 and the tile size at +22 and +26. Patching the tile size too keeps the stream a single tile.
Bytes J2k() {
  Bytes b = Written(ioJ2K);
  const size_t siz = Find(b, "\xFF\x51");
  Set32BE(b, siz + 6, kSide), Set32BE(b, siz + 10, kSide);   // image size
  Set32BE(b, siz + 22, kSide), Set32BE(b, siz + 26, kSide);  // one tile
  return b;
}

Bytes Webp() {
  // Lossy WebP: the key frame header's 14-bit sizes at 26 and 28.
  Bytes b = Written(ioWEBP);
  // 16000 fits in 14 bits (16000 >> 8 is 62), so the two scale bits above each size stay zero.
  b[26] = kSide & 0xFF, b[27] = kSide >> 8, b[28] = kSide & 0xFF, b[29] = kSide >> 8;
  return b;
}

// Each ispe property has version and flags at +4, width at +8 and height at +12. The loop stops
// once no match remains after the one just patched; Find throws if the file has none at all.
Bytes Ispe(Bytes b) {
  // Every one: HEIF grids declare the tiles' size and the whole picture's.
  for (size_t at = Find(b, "ispe");; at = Find(b, "ispe", at + 4)) {
    Set32BE(b, at + 8, kSide), Set32BE(b, at + 12, kSide);
    if (Count(b, "ispe", at + 4) == 0) break;
  }
  return b;
}

// Needs ImageMagick's convert and heif-enc. If either step fails, the empty result fails the
// test's non-empty assertion.
Bytes Heif() {
  test::TempDir dir;
  int status = -1;
  test::RunCommand("convert -size 16x16 xc:gray " + dir.file("a.png") + " && heif-enc -q 50 " + dir.file("a.png") +
                       " -o " + dir.file("a.heic") + " >/dev/null 2>&1",
                   &status);
  return status == 0 ? Ispe(test::ReadFile(dir.file("a.heic"))) : Bytes{};
}

// A JPEG XL code stream header: size, then default metadata.
Bytes Jxl() {
  // Fields are packed least significant bit first and emitted low byte first. The puts total 35
  // bits, so five bytes are written before the 256 zero bytes of padding.
  Bytes b = {0xFF, 0x0A};
  uint64_t bits = 0;
  int n = 0;
  auto put = [&](uint64_t v, int count) { bits |= v << n, n += count; };
  put(0, 1);                      // not a multiple of 8
  put(1, 2), put(kSide - 1, 13);  // height
  put(0, 3);                      // no ratio: the width follows
  put(1, 2), put(kSide - 1, 13);  // width
  put(1, 1);                      // default metadata
  for (int i = 0; i < n; i += 8) b.push_back(static_cast<uint8_t>(bits >> i));
  b.resize(b.size() + 256, 0);
  return b;
}

// `aborted` and `error` carry the child's Aborting flag and LastError back to the test.
struct Outcome {
  bool aborted = false;
  std::string error;
};

// Loads the file in a child process with the address space capped to what it has now plus
// `headroom`, under the given decode limits.
Outcome LoadCapped(const Bytes& file, int fileType, const TPxDecodeLimits& limits, uint64_t headroom) {
  int fds[2];
  // A failed pipe reports not aborted, so the caller's expectations fail.
  if (pipe(fds) != 0) return {false, "pipe"};
  const pid_t pid = fork();
  // The child reads its current size in pages from the first field of /proc/self/statm and caps
  // its address space at that plus `headroom`. An allocation of the claimed picture therefore
  // cannot succeed in the child.
  if (pid == 0) {
    close(fds[0]);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    const rlimit cap{pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + headroom, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &cap);
    // The limits are set in the child only, so the parent's settings stay untouched between cases.
    SetDecodeLimits(limits);
    TPxMemoryStream stream = TPxMemoryStream::View(file);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadStreamAs(stream, fileType);
    // The reply is one flag character, '1' when aborted, followed by the error text.
    const std::string reply = std::string(io.Aborting ? "1" : "0") + io.LastError;
    (void)!write(fds[1], reply.data(), reply.size());
    // _exit ends the child without running the parent's exit handlers or the test framework's
    // teardown.
    _exit(0);
  }
  // The parent closes its write end so that read sees end of file once the child has exited.
  close(fds[1]);
  std::string reply;
  char buf[512];
  for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(r));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal, for example after running out of address space, or one that sent
  // nothing, counts as not aborted, which fails the expectations.
  if (!WIFEXITED(status) || reply.empty()) return {false, "the child died (status " + std::to_string(status) + ")"};
  return {reply[0] == '1', reply.substr(1)};
}

// GCC defines __SANITIZE_ADDRESS__, while Clang reports address_sanitizer through __has_feature.
bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace

TEST(DecodeLimits, EveryReaderRefusesAHostileSizeBeforeAllocating) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "address-space caps and the sanitizer's shadow memory do not mix";
  RegisterBuiltinCodecs();
  struct Case {
    const char* name;
    int fileType;
    std::function<Bytes()> make;
  };
  const Case cases[] = {
      {"BMP", ioBMP, Bmp},   {"PNG", ioPNG, Png},   {"GIF", ioGIF, Gif},     {"TIFF", ioTIFF, Tiff},
      {"PCX", ioPCX, Pcx},   {"TGA", ioTGA, Tga},   {"PNM", ioPXM, Pnm},     {"PSD", ioPSD, Psd},
      {"WBMP", ioWBMP, Wbmp}, {"JPEG", ioJPEG, Jpeg}, {"J2K", ioJ2K, J2k},   {"WebP", ioWEBP, Webp},
      {"AVIF", ioAVIF, [] { return Ispe(Written(ioAVIF)); }}, {"HEIF", ioHEIF, Heif}, {"JXL", ioJXL, Jxl},
  };
  // Lower than the defaults so that even WebP (at most 16383 pixels a side) can exceed them.
  const TPxDecodeLimits limits{uint64_t{1} << 24, uint64_t{64} << 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make();
    ASSERT_FALSE(file.empty());
    // The headroom is 512 MB while the claimed picture needs 768 MB. A reader that allocated
    // before checking would therefore die or fail on memory instead of returning "image too
    // large".
    const Outcome o = LoadCapped(file, c.fileType, limits, uint64_t{512} << 20);
    EXPECT_TRUE(o.aborted);
    EXPECT_NE(o.error.find("image too large"), std::string::npos) << o.error;
  }
}

TEST(DecodeLimits, DefaultsAndRaisedLimits) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "address-space caps and the sanitizer's shadow memory do not mix";
  RegisterBuiltinCodecs();
  // 16000 x 16000 (768 MB) is within the default limits: a 4 KB file claiming it is still
  // refused, but for what it is (it cannot hold such a picture), not for its size.
  const Outcome withinDefaults = LoadCapped(Pnm(), ioPXM, TPxDecodeLimits{}, uint64_t{512} << 20);
  EXPECT_TRUE(withinDefaults.aborted);
  EXPECT_EQ(withinDefaults.error.find("image too large"), std::string::npos) << withinDefaults.error;
  // The limits are settings: lowered, a 16 x 16 picture is refused; raised, it loads.
  const Outcome refused = LoadCapped(Written(ioPNG), ioPNG, TPxDecodeLimits{100, 300}, uint64_t{512} << 20);
  // A 16 x 16 picture exceeds {100, 300}, and the error names the claimed dimensions.
  EXPECT_NE(refused.error.find("image too large: 16 x 16 pixels"), std::string::npos) << refused.error;
  const TPxDecodeLimits small{1000, uint64_t{1} << 20};
  // Raised to {1000, 1 MiB}, the same 16 x 16 PNG loads.
  const Outcome allowed = LoadCapped(Written(ioPNG), ioPNG, small, uint64_t{512} << 20);
  EXPECT_FALSE(allowed.aborted) << allowed.error;
}

TEST(DecodeLimits, ParametersOnlyReadsStillReportTheSize) {
  RegisterBuiltinCodecs();
  // The global limits are saved and restored so later tests see them unchanged. No child process
  // is needed because only the header is read.
  const TPxDecodeLimits old = DecodeLimits();
  SetDecodeLimits({uint64_t{1} << 20, uint64_t{16} << 20});
  const Bytes file = Pnm();
  TPxMemoryStream stream = TPxMemoryStream::View(file);
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.ReadInfoFromStreamAs(stream, ioPXM);
  // Restored before any check runs.
  SetDecodeLimits(old);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  // Reading only the parameters still reports the claimed width of 16000, though the lowered
  // limits are far below it.
  EXPECT_EQ(io.Params.Width, static_cast<int>(kSide));
}
