/*
 * Shared helpers for the TIFF tests: one-time codec setup, feature probes, wrappers that run
 * libtiff's tools and ImageMagick and parse their output into RgbaImage, decoders that capture a
 * TImageIO's outcome, and a byte-level TIFF builder. BuildTiff writes the header and pixel data,
 * then each directory followed directly by its out-of-line values. It patches the first-directory
 * offset and the next-directory links last. GrayTiff supplies a one-strip 8-bit gray directory
 * whose tags callers replace, add or remove.
 */
#include "tests/codecs/tiff/tiff_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/tiff/tiff.h"
#ifdef PX_TEST_HAVE_LZW
#include "codecs/lzw/lzw.h"
#endif

namespace px::test {

void SetUpTiffCodec() {
  // The function-local static makes the LZW hooks and the codec registration run only once,
  // however many tests call this.
  static const bool once = [] {
#ifdef PX_TEST_HAVE_LZW
    InstallLzwHooks();
#endif
    RegisterTiffCodec();
    return true;
  }();
  (void)once;
}

bool HaveLzw() {
#ifdef PX_TEST_HAVE_LZW
  return true;
#else
  return false;
#endif
}

bool HaveTiffTools() {
  // The result is computed once and cached for the whole run.
  static const bool have = HaveTool("tiff2rgba") && HaveTool("tiffcp") && HaveTool("tiffinfo") &&
                           std::filesystem::exists("/usr/bin/convert");
  return have;
}

namespace {

std::string PageCopy(const std::string& path, int page, const TempDir& tmp) {
  // Page 0 is read straight from the given file. Any other page is first copied out with tiffcp's
  // "file,N" syntax into the caller's TempDir. An empty string means the copy failed.
  if (page == 0) return path;
  const std::string out = tmp.file("page.tif");
  int status = 0;
  RunCommand("tiffcp " + ShellQuote(path + "," + std::to_string(page)) + " " + ShellQuote(out) + " 2>/dev/null", &status);
  return status == 0 ? out : "";
}

}  // namespace

RgbaImage LibtiffColour(const std::string& path, int page) {
  TempDir tmp;
  const std::string in = PageCopy(path, page, tmp);
  if (in.empty()) return {};
  const std::string out = tmp.file("rgba.tif");
  int status = 0;
  RunCommand("tiff2rgba -n -c none " + ShellQuote(in) + " " + ShellQuote(out) + " 2>/dev/null", &status);
  if (status != 0) return {};
  return ImageMagickDecode(out);
}

RgbaImage LibtiffRgba(const std::string& path) {
  TempDir tmp;
  const std::string out = tmp.file("rgba.tif");
  int status = 0;
  RunCommand("tiff2rgba -c none " + ShellQuote(path) + " " + ShellQuote(out) + " 2>/dev/null", &status);
  if (status != 0) return {};
  return ImageMagickDecode(out);
}

RgbaImage MagickSrgb(const std::string& path, int page, bool upright) {
  int status = 0;
  // The page index goes in ImageMagick's [N] suffix. The output is 8-bit sRGB PAM on stdout, which
  // ParseNetpbm reads.
  const std::string out = RunCommand("/usr/bin/convert " + ShellQuote(path + "[" + std::to_string(page) + "]") +
                                         (upright ? " -auto-orient +repage" : "") +
                                         " -colorspace sRGB -depth 8 pam:- 2>/dev/null",
                                     &status);
  if (status != 0) return {};
  return ParseNetpbm(out);
}

std::string TiffInfo(const std::string& path) { return RunCommand("tiffinfo " + ShellQuote(path) + " 2>&1"); }

bool LibtiffReadsAllData(const std::string& path) {
  int status = 0;
  // The redirection order sends stderr to the captured output and discards stdout. Searching for
  // "rror" catches both "Error" and "error".
  const std::string out = RunCommand("tiffinfo -D " + ShellQuote(path) + " 2>&1 >/dev/null", &status);
  return status == 0 && out.find("rror") == std::string::npos;
}

Decoded DecodeTiff(const std::string& path, void (*setup)(TImageIO&)) {
  SetUpTiffCodec();
  Decoded d;
  TImageIO io(&d.bitmap);
  // The hook runs before loading so it can set parameters such as TIFF_ImageIndex.
  if (setup) setup(io);
  io.LoadFormatFile(path, ioTIFF);
  d.aborted = io.Aborting;
  d.error = io.LastError;
  d.params = io.Params;
  return d;
}

Decoded DecodeTiffBytes(const std::vector<uint8_t>& bytes, void (*setup)(TImageIO&)) {
  SetUpTiffCodec();
  Decoded d;
  TImageIO io(&d.bitmap);
  if (setup) setup(io);
  TPxMemoryStream stream = TPxMemoryStream::View(bytes);
  io.LoadFormatStream(stream, ioTIFF);
  d.aborted = io.Aborting;
  d.error = io.LastError;
  d.params = io.Params;
  return d;
}

RgbaImage Premultiplied(const RgbaImage& image) {
  RgbaImage out = image;
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    const int a = out.pixels[i + 3];
    // Multiplies colour by alpha with rounding to the nearest value, for example 200 * 128 gives
    // (25600 + 127) / 255 = 100. Alpha then becomes 255.
    for (int c = 0; c < 3; ++c) out.pixels[i + c] = static_cast<uint8_t>((out.pixels[i + c] * a + 127) / 255);
    out.pixels[i + 3] = 255;
  }
  return out;
}

namespace {

// Appends 16- and 32-bit values to b in the byte order that be selects.
struct Out {
  std::vector<uint8_t>& b;
  bool be;
  void u16(uint32_t v) {
    if (be) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
    else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
  }
  void u32(uint32_t v) {
    if (be) for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    else for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
};

std::vector<uint8_t> ValueBytes(const TagSpec& t, bool be) {
  std::vector<uint8_t> v;
  Out o{v, be};
  // ASCII values (type 2) are written with a trailing NUL, which Count includes. Types 1 and 7
  // take one byte per value, type 3 takes two, and any other type takes four.
  if (t.type == 2) {
    v.assign(t.text.begin(), t.text.end());
    v.push_back(0);
    return v;
  }
  for (uint32_t x : t.values) {
    switch (t.type) {
      case 1: case 7: v.push_back(static_cast<uint8_t>(x)); break;
      case 3: o.u16(x); break;
      case 5: o.u32(x); o.u32(1); break;  // whole numbers as x/1
      default: o.u32(x);
    }
  }
  return v;
}

uint32_t Count(const TagSpec& t) { return t.type == 2 ? static_cast<uint32_t>(t.text.size() + 1) : static_cast<uint32_t>(t.values.size()); }

}  // namespace

BuiltTiff BuildTiff(const std::vector<std::vector<TagSpec>>& directories, const std::vector<uint8_t>& data, bool be) {
  BuiltTiff t;
  std::vector<uint8_t>& b = t.bytes;
  Out o{b, be};
  // The header is 8 bytes, so the pixel data starts at offset 8, which is the StripOffsets value
  // GrayTiff uses.
  b.push_back(be ? 'M' : 'I');
  b.push_back(be ? 'M' : 'I');
  o.u16(42);
  o.u32(0);  // patched
  b.insert(b.end(), data.begin(), data.end());
  // Padding to an even length makes each directory start on a word boundary.
  if (b.size() & 1) b.push_back(0);
  std::vector<size_t> linkFields;
  for (auto tags : directories) {
    // The tags are sorted by tag number. tags is a copy, so the caller's vector keeps its order.
    std::sort(tags.begin(), tags.end(), [](const TagSpec& x, const TagSpec& y) { return x.tag < y.tag; });
    const uint32_t at = static_cast<uint32_t>(b.size());
    t.directoryOffsets.push_back(at);
    // This is the first byte after the directory: 2 count bytes, 12 per entry, and 4 for the next
    // link. For example, 9 tags at offset 12 put the first out-of-line value at 126.
    uint32_t extra = at + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    std::vector<std::vector<uint8_t>> values;
    o.u16(static_cast<uint32_t>(tags.size()));
    for (const auto& tag : tags) {
      std::vector<uint8_t> v = ValueBytes(tag, be);
      o.u16(tag.tag);
      o.u16(tag.type);
      o.u32(Count(tag));
      // Values of up to 4 bytes sit in the entry itself, padded with zeros after them. Longer
      // values get an offset and are padded to an even length after the directory.
      if (v.size() <= 4) {
        v.resize(4, 0);
        b.insert(b.end(), v.begin(), v.end());
      } else {
        o.u32(extra);
        extra += static_cast<uint32_t>(v.size() + (v.size() & 1));
        values.push_back(std::move(v));
      }
    }
    linkFields.push_back(b.size());
    o.u32(0);
    for (auto& v : values) {
      b.insert(b.end(), v.begin(), v.end());
      if (v.size() & 1) b.push_back(0);
    }
  }
  auto put32 = [&](size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[pos + static_cast<size_t>(i)] = static_cast<uint8_t>(be ? v >> (8 * (3 - i)) : v >> (8 * i));
  };
  // Patches the header to point at the first directory, then links each directory to the next. The
  // last link stays 0.
  if (!t.directoryOffsets.empty()) put32(4, t.directoryOffsets[0]);
  for (size_t i = 0; i + 1 < t.directoryOffsets.size(); ++i) put32(linkFields[i], t.directoryOffsets[i + 1]);
  return t;
}

void SetNextDirectory(BuiltTiff& tiff, size_t directory, uint32_t next, bool be) {
  const uint32_t at = tiff.directoryOffsets[directory];
  // Reads the directory's entry count in the file's byte order to find its next-directory link,
  // which is then overwritten with `next`.
  const uint32_t count = be ? (tiff.bytes[at] << 8 | tiff.bytes[at + 1]) : (tiff.bytes[at] | tiff.bytes[at + 1] << 8);
  const size_t link = at + 2 + 12 * count;
  for (int i = 0; i < 4; ++i) tiff.bytes[link + static_cast<size_t>(i)] = static_cast<uint8_t>(be ? next >> (8 * (3 - i)) : next >> (8 * i));
}

BuiltTiff GrayTiff(int w, int h, const std::vector<uint8_t>& pixels, std::vector<TagSpec> extra) {
  std::vector<TagSpec> tags = {
      {256, 4, {static_cast<uint32_t>(w)}}, {257, 4, {static_cast<uint32_t>(h)}}, {258, 3, {8}}, {259, 3, {1}},
      {262, 3, {1}}, {273, 4, {8}}, {277, 3, {1}}, {278, 4, {static_cast<uint32_t>(h)}},
      {279, 4, {static_cast<uint32_t>(pixels.size())}},
  };
  // An extra tag of type 0 removes the default tag with that number, an extra tag with a default's
  // number replaces it, and any other extra tag is added. BuildTiff sorts them afterwards.
  for (auto& e : extra) {
    auto it = std::find_if(tags.begin(), tags.end(), [&](const TagSpec& t) { return t.tag == e.tag; });
    if (e.type == 0) {
      if (it != tags.end()) tags.erase(it);  // type 0: leave the tag out
    } else if (it != tags.end()) {
      *it = e;
    } else {
      tags.push_back(e);
    }
  }
  return BuildTiff({tags}, pixels);
}

}  // namespace px::test
