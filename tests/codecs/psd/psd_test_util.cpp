/*
 * Test helpers for the PSD suite. Two loaders run a TImageIO over a file or a byte vector and copy
 * out the flags, error and parameters. Two functions build ImageMagick command lines to get
 * reference images. PsdBuilder assembles a document from its fields and appended resource blocks;
 * Bytes writes them out in file order when called. ScopedToolJpegRow swaps the registry's JPEG
 * entry for functions that shell out to djpeg and cjpeg, so it must stay alive for as long as a
 * PSD load needs the embedded thumbnail decoded.
 */
#include "tests/codecs/psd/psd_test_util.h"

#include <sstream>

#include "codecs/io/format_registry.h"
#include "codecs/io/pixel_convert.h"

namespace px::psdtest {

// LoadFromFile detects the format itself, unlike LoadBytes, which forces ioPSD; setup runs before
// the load so it can set flags such as GetThumbnail or PSD_LoadLayers.
Loaded LoadFile(const std::string& path, bool native, void (*setup)(TIOParamsVals&)) {
  Loaded r;
  TImageIO io(&r.bitmap);
  io.NativePixelFormat = native;
  if (setup) setup(io.Params);
  io.LoadFromFile(path);
  r.aborted = io.Aborting;
  r.error = io.LastError;
  // Params are copied after the load, so they hold what the reader filled in.
  r.params = io.Params;
  return r;
}

Loaded LoadBytes(const std::vector<uint8_t>& bytes, bool native, void (*setup)(TIOParamsVals&)) {
  Loaded r;
  TImageIO io(&r.bitmap);
  io.NativePixelFormat = native;
  if (setup) setup(io.Params);
  // The stream views the caller's vector, which lives through the whole load inside this call.
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(s, ioPSD);
  r.aborted = io.Aborting;
  r.error = io.LastError;
  r.params = io.Params;
  return r;
}

test::RgbaImage ImageMagickSrgb(const std::string& path) {
  int status = 0;
  const std::string out = test::RunCommand(
      "/usr/bin/convert " + test::ShellQuote(path + "[0]") + " -colorspace sRGB -depth 8 pam:- 2>/dev/null", &status);
  // An empty image on failure lets callers skip the comparison instead of failing when the tool is
  // missing.
  return status == 0 ? test::ParseNetpbm(out) : test::RgbaImage{};
}

test::RgbaImage ImageMagickLayer(const std::string& path, int index, int* left, int* top) {
  // Frame 0 is the one ImageMagickSrgb reads as the composite, so layer index i is frame i + 1.
  const std::string frame = test::ShellQuote(path + "[" + std::to_string(index + 1) + "]");
  int status = 0;
  std::istringstream offsets(test::RunCommand("/usr/bin/identify -format '%X %Y' " + frame + " 2>/dev/null", &status));
  if (status != 0) return {};
  int l = 0, t = 0;
  // If identify prints nothing parseable, l and t stay 0 and are still reported.
  offsets >> l >> t;
  if (left) *left = l;
  if (top) *top = t;
  const std::string out = test::RunCommand("/usr/bin/convert " + frame + " -depth 8 pam:- 2>/dev/null", &status);
  return status == 0 ? test::ParseNetpbm(out) : test::RgbaImage{};
}

namespace {
// Writes the low 16 bits of v big-endian, the byte order PSD uses for all integers.
void PutU16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  // High half first, so the 32-bit value is big-endian too.
  PutU16(b, v >> 16);
  PutU16(b, v & 0xFFFF);
}
}  // namespace

// Each block is '8BIM', the id, a Pascal name (length byte and text, padded to an even total), a
// 32-bit size and the data padded to even. With an empty name the name takes 2 bytes, so a block
// holding the 16-byte Resolution body is 4 + 2 + 2 + 4 + 16 = 28 bytes, the offset ResourceWalk
// relies on.
void PsdBuilder::AddResource(uint16_t id, const std::vector<uint8_t>& data, const std::string& name) {
  resources.insert(resources.end(), {'8', 'B', 'I', 'M'});
  PutU16(resources, id);
  resources.push_back(static_cast<uint8_t>(name.size()));
  resources.insert(resources.end(), name.begin(), name.end());
  // name.size() + 1 is the length byte plus the text; an odd sum gets a pad byte, so "Some name"
  // (9 + 1 = 10) gets none.
  if ((name.size() + 1) & 1) resources.push_back(0);
  // The size records the unpadded data length; the pad byte after odd data is not counted.
  PutU32(resources, static_cast<uint32_t>(data.size()));
  resources.insert(resources.end(), data.begin(), data.end());
  if (data.size() & 1) resources.push_back(0);
}

// Sets raw compression; planes are concatenated in the order given, and a caller may pass fewer
// bytes than width * height * channels to build a truncated document.
void PsdBuilder::SetRawPlanes(const std::vector<std::vector<uint8_t>>& planes) {
  compression = 0;
  imageData.clear();
  for (const auto& p : planes) imageData.insert(imageData.end(), p.begin(), p.end());
}

std::vector<uint8_t> PsdBuilder::Bytes() const {
  // Header fields follow in file order after the signature: version, six reserved zero bytes,
  // channels, height, width, depth and mode; then come the colour data, resources and layer
  // sections, each with a 32-bit length prefix, then compression and image data.
  std::vector<uint8_t> b = {'8', 'B', 'P', 'S'};
  PutU16(b, version);
  b.resize(b.size() + 6, 0);
  PutU16(b, channels);
  PutU32(b, height);
  PutU32(b, width);
  PutU16(b, depth);
  PutU16(b, mode);
  PutU32(b, static_cast<uint32_t>(colorData.size()));
  b.insert(b.end(), colorData.begin(), colorData.end());
  PutU32(b, static_cast<uint32_t>(resources.size()));
  b.insert(b.end(), resources.begin(), resources.end());
  PutU32(b, static_cast<uint32_t>(layers.size()));
  b.insert(b.end(), layers.begin(), layers.end());
  PutU16(b, compression);
  b.insert(b.end(), imageData.begin(), imageData.end());
  return b;
}

namespace {

// The rest of the stream is drained to a temporary file and decoded by djpeg; the parameters and
// the native flag are ignored.
void ToolRead(TPxStream& s, TPxBitmap& b, TIOParamsVals&, bool, TPxProgress& progress) {
  test::TempDir dir;
  std::vector<uint8_t> bytes(static_cast<size_t>(s.Remaining()));
  s.ReadBuffer(bytes.data(), bytes.size());
  test::WriteFile(dir.file("in.jpg"), bytes);
  int status = 0;
  const std::string ppm = test::RunCommand("djpeg -pnm " + dir.file("in.jpg") + " 2>/dev/null", &status);
  const test::RgbaImage img = test::ParseNetpbm(ppm);
  // Short-circuit order means the bitmap is allocated only after djpeg succeeded and its output
  // parsed to a non-empty image.
  if (status != 0 || img.empty() || !b.Allocate(img.width, img.height, px24RGB)) {
    progress.Fail("djpeg failed");
    return;
  }
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c)
        b.Scanline(y)[3 * x + c] = img.pixels[(static_cast<size_t>(y) * img.width + x) * 4 + 2 - c];
}

// Writes the bitmap as a binary P6, compresses it with cjpeg at quality 95 and copies the JPEG
// bytes into the stream.
void ToolWrite(TPxStream& s, TPxBitmap& b, TIOParamsVals&, TPxProgress& progress) {
  test::TempDir dir;
  std::vector<uint8_t> ppm;
  const std::string head = "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  ppm.assign(head.begin(), head.end());
  std::vector<uint8_t> bgr(static_cast<size_t>(b.Width()) * 3);
  for (int y = 0; y < b.Height(); ++y) {
    RowToBgr(b, y, bgr.data());
    // RowToBgr gives blue first; the P6 raster wants red first, so each triple is reversed.
    for (int x = 0; x < b.Width(); ++x) ppm.insert(ppm.end(), {bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]});
  }
  test::WriteFile(dir.file("in.ppm"), ppm);
  int status = 0;
  test::RunCommand("cjpeg -quality 95 -outfile " + dir.file("out.jpg") + " " + dir.file("in.ppm"), &status);
  const auto jpeg = test::ReadFile(dir.file("out.jpg"));
  // Both a zero status and a non-empty output file are required before anything is written.
  if (status != 0 || jpeg.empty()) {
    progress.Fail("cjpeg failed");
    return;
  }
  s.Write(jpeg.data(), jpeg.size());
}

}  // namespace

// Both tools are needed because the swapped row both reads and writes.
bool ScopedToolJpegRow::Available() { return test::HaveTool("djpeg") && test::HaveTool("cjpeg"); }

// Codec fields not named in the designated initialiser keep their defaults.
ScopedToolJpegRow::ScopedToolJpegRow() : swap_(TPxCodec{.fileType = ioJPEG, .read = ToolRead, .write = ToolWrite}) {}

}  // namespace px::psdtest
