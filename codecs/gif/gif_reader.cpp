// GIF reader: walks every block of the file once (to count the frames, note where each
// starts and collect the comments), then decodes the frame asked for.

#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_format.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/limits.h"

namespace px {

namespace {

// LZW output per input byte stays below this even for the most repetitive data
// (a 12-bit code stands for at most 4096 bytes).
constexpr uint64_t kMaxLzwExpansion = 4096;

struct ColorTable {
  std::array<TRGB, 256> colors{};
  int bits = 0;  // entries = 2^bits; 0 = no table
  int Count() const { return bits ? 1 << bits : 0; }
};

// Frames without any colour table show their indices as gray levels.
const ColorTable& GrayRamp() {
  static const ColorTable ramp = [] {
    ColorTable t;
    t.bits = 8;
    for (int i = 0; i < 256; ++i) t.colors[static_cast<size_t>(i)] = RGBColor(uint8_t(i), uint8_t(i), uint8_t(i));
    return t;
  }();
  return ramp;
}

struct GraphicControl {
  bool transparent = false;
  int disposal = 0;
  int delay = 0;
  int transparentIndex = 0;
};

struct ImageDescriptor {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  ColorTable local;
};

// What one walk over the file learns: the header, the global table, the comments and
// where each frame's descriptor starts with the graphic control that applies to it.
struct FrameEntry {
  int64_t descriptor = 0;  // stream position just after the image separator
  GraphicControl control;
};

struct GifIndex {
  std::string version;
  int winWidth = 0, winHeight = 0, ratio = 0;
  uint8_t backgroundIndex = 0;
  ColorTable global;
  std::vector<std::string> comments;
  std::vector<FrameEntry> frames;
  bool truncated = false;  // the data ended before the trailer
};

class GifReader {
 public:
  GifReader(TPxStream& stream, TPxProgress& progress) : in_(stream), progress_(progress) {}

  // Reads the header and walks every block once. False (with the reason reported) when
  // the stream is no GIF; TPxDataError when it ends inside the header.
  bool Index(GifIndex& index, bool withComments);
  // Reads frame `n` of an indexed file into params (and the bitmap unless paramsOnly).
  void ReadFrame(const GifIndex& index, int n, TIOParamsVals& params, TPxBitmap* bitmap, bool paramsOnly,
                 bool ignoreAlpha);

 private:
  void ReadTable(ColorTable& table, int bits);
  void ReadExtension(GraphicControl& control, std::vector<std::string>* comments);
  void SkipSubBlocks();
  ImageDescriptor ReadDescriptor();
  void DeliverFrame(const ImageDescriptor& d, const GraphicControl& control, const ColorTable& global,
                    TIOParamsVals& params, TPxBitmap* bitmap, bool ignoreAlpha);
  bool CollectImageData(std::vector<uint8_t>& codes, int& minCodeSize);
  void StoreRow(TPxBitmap& bitmap, int y, const uint8_t* indices, int count, const ColorTable& table) const;

  TPxReader in_;
  TPxProgress& progress_;
};

void GifReader::ReadTable(ColorTable& table, int bits) {
  const int n = 1 << bits;
  uint8_t rgb[768];
  in_.bytes(std::span<uint8_t>(rgb, static_cast<size_t>(n) * 3));
  for (int i = 0; i < n; ++i) table.colors[static_cast<size_t>(i)] = RGBColor(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  table.bits = bits;
}

void GifReader::SkipSubBlocks() {
  for (uint8_t n = in_.u8(); n != 0; n = in_.u8()) in_.skip(n);
}

void GifReader::ReadExtension(GraphicControl& control, std::vector<std::string>* comments) {
  const uint8_t label = in_.u8();
  if (label == kGifGraphicControl) {
    // The fields are in the first sub-block; a later graphic control before the same
    // frame replaces them.
    const uint8_t size = in_.u8();
    if (size == 0) return;
    uint8_t fields[255];
    in_.bytes(std::span<uint8_t>(fields, size));
    if (size >= 4) {
      control.transparent = fields[0] & 1;
      control.disposal = (fields[0] >> 2) & 7;
      control.delay = LoadU16LE(fields + 1);
      control.transparentIndex = fields[3];
    }
  } else if (label == kGifComment && comments) {
    // Each sub-block is one comment, as this program writes them.
    for (uint8_t n = in_.u8(); n != 0; n = in_.u8()) comments->push_back(in_.str(n));
    return;
  }
  SkipSubBlocks();
}

ImageDescriptor GifReader::ReadDescriptor() {
  ImageDescriptor d;
  d.left = in_.u16le();
  d.top = in_.u16le();
  d.width = in_.u16le();
  d.height = in_.u16le();
  const uint8_t packed = in_.u8();
  d.interlaced = packed & 0x40;
  if (packed & 0x80) ReadTable(d.local, (packed & 7) + 1);
  return d;
}

// Concatenates the data sub-blocks. A file that ends inside them keeps what is there;
// returns false in that case.
bool GifReader::CollectImageData(std::vector<uint8_t>& codes, int& minCodeSize) {
  if (in_.remaining() == 0) return false;
  minCodeSize = in_.u8();
  uint8_t block[255];
  for (;;) {
    if (in_.remaining() == 0) return false;
    const uint8_t n = in_.u8();
    if (n == 0) return true;
    const size_t got = in_.some(std::span<uint8_t>(block, n));
    codes.insert(codes.end(), block, block + got);
    if (got < n) return false;
  }
}

void GifReader::StoreRow(TPxBitmap& bitmap, int y, const uint8_t* indices, int count, const ColorTable& table) const {
  uint8_t* row = bitmap.Scanline(y);
  switch (bitmap.PixelFormat()) {
    case px1g:
      for (int x = 0; x < count; ++x)
        if (indices[x] == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case px8p:
      if (row != indices) std::memcpy(row, indices, static_cast<size_t>(count));
      break;
    default:
      for (int x = 0; x < count; ++x, row += 3) {
        const TRGB c = table.colors[indices[x]];
        row[0] = c.b;
        row[1] = c.g;
        row[2] = c.r;
      }
      break;
  }
}

void GifReader::DeliverFrame(const ImageDescriptor& d, const GraphicControl& control, const ColorTable& global,
                             TIOParamsVals& params, TPxBitmap* bitmap, bool ignoreAlpha) {
  const ColorTable& table = d.local.bits ? d.local : (global.bits ? global : GrayRamp());
  params.GIF_XPos = d.left;
  params.GIF_YPos = d.top;
  params.Width = params.OriginalWidth = d.width;
  params.Height = params.OriginalHeight = d.height;
  params.GIF_DelayTime = control.delay;
  params.GIF_Transparent = control.transparent;
  params.GIF_TranspColor = table.colors[static_cast<size_t>(control.transparentIndex)];
  params.GIF_Interlaced = d.interlaced;
  params.GIF_Action = control.disposal;
  params.BitsPerSample = table.bits;
  params.SetColorMap(std::vector<TRGB>(table.colors.begin(), table.colors.begin() + table.Count()));
  if (!bitmap) return;

  if (d.width == 0 || d.height == 0) {
    progress_.Fail("GIF frame " + std::to_string(params.GIF_ImageIndex) + " has no pixels");
    return;
  }
  const TPxGifLzwDecoder decoder = params.LzwHooks.gifDecoder ? params.LzwHooks.gifDecoder : DefaultLzwHooks().gifDecoder;
  if (!decoder) {
    progress_.Fail("no GIF LZW decoder installed");
    return;
  }
  const TRGB black{}, white = RGBColor(255, 255, 255);
  const bool bilevel = table.bits == 1 && table.colors[0] == black && table.colors[1] == white;
  const uint64_t pixels = static_cast<uint64_t>(d.width) * static_cast<uint64_t>(d.height);
  if ((!bilevel && (d.width > 65000 || d.height > 65000) && in_.remaining() < 2000) ||
      !PlausibleAllocation(pixels, in_.remaining(), kMaxLzwExpansion) || pixels > TPxBitmap::AllocationLimit()) {
    progress_.Fail("GIF frame size " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                   " is larger than the file can hold");
    return;
  }
  const TPxPixelFormat format = bilevel ? px1g : (params.IsNativePixelFormat ? px8p : px24RGB);
  if (!bitmap->Allocate(d.width, d.height, format)) {
    progress_.Fail("GIF frame too large (" + std::to_string(d.width) + " x " + std::to_string(d.height) + ")");
    return;
  }
  if (format == px8p) bitmap->SetPalette(std::span<const TRGB>(table.colors.data(), static_cast<size_t>(table.Count())));

  std::vector<uint8_t> codes;
  codes.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(in_.remaining()), 2 * pixels + 4096)));
  int minCodeSize = 0;
  const bool complete = CollectImageData(codes, minCodeSize);
  // Rows in file order are decoded straight into the bitmap's one block: palette indices
  // where they stay, and for 24-bit pixels into the last third, which expanding from the
  // front consumes before overwriting (pixel i is written to 3i..3i+2, its index sits at
  // 2N + i). Interlaced and bilevel frames go through a buffer of their own.
  const bool inPlace = !d.interlaced && format != px1g;
  std::unique_ptr<uint8_t[]> buffer;
  uint8_t* indices;
  if (inPlace) {
    indices = bitmap->Scanline(0) + (format == px24RGB ? 2 * pixels : 0);
  } else {
    buffer.reset(new uint8_t[pixels]);
    indices = buffer.get();
  }
  const size_t decoded = std::min<size_t>(decoder(codes, minCodeSize, {indices, pixels}), pixels);
  codes = {};

  // Decoded order to image rows: interlaced frames come as rows 0, 8, 16..., 4, 12...,
  // 2, 6..., 1, 3...
  const int w = d.width, h = d.height;
  std::vector<int> rowOf(static_cast<size_t>(h));
  if (d.interlaced) {
    static constexpr int kPass[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    size_t r = 0;
    for (const auto& pass : kPass)
      for (int y = pass[0]; y < h; y += pass[1]) rowOf[r++] = y;
  } else {
    for (int y = 0; y < h; ++y) rowOf[static_cast<size_t>(y)] = y;
  }
  std::unique_ptr<TPxBitmap> alpha;
  const bool wantAlpha = control.transparent && !ignoreAlpha;
  if (wantAlpha) {
    alpha = std::make_unique<TPxBitmap>();
    if (!alpha->Allocate(w, h, px8g)) throw std::bad_alloc();
    std::memset(alpha->Scanline(0), 255, alpha->SizeBytes());
  }
  bool anyTransparent = false;
  const int rows = static_cast<int>((decoded + static_cast<size_t>(w) - 1) / static_cast<size_t>(w));
  int storedRows = 0;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = indices + static_cast<size_t>(r) * static_cast<size_t>(w);
    const int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(w), decoded - static_cast<size_t>(r) * w));
    const int y = rowOf[static_cast<size_t>(r)];
    if (alpha) {  // before StoreRow, which may overwrite the indices in place
      uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < count; ++x)
        if (src[x] == control.transparentIndex) {
          a[x] = 0;
          anyTransparent = true;
        }
    }
    StoreRow(*bitmap, y, src, count, table);
    ++storedRows;
    progress_.ReportPart(r + 1, h);
    if (progress_.Aborting()) break;
  }
  if (inPlace) {
    // What lies behind the last stored pixel is index data or decoder scratch, not image.
    const size_t stored = std::min<size_t>(decoded, static_cast<size_t>(storedRows) * static_cast<size_t>(w));
    const size_t bytesPerPixel = format == px24RGB ? 3 : 1;
    std::memset(bitmap->Scanline(0) + stored * bytesPerPixel, 0, (pixels - stored) * bytesPerPixel);
  }
  if (anyTransparent) bitmap->SetAlpha(std::move(alpha));
  if (decoded < pixels) {
    progress_.Fail(complete ? "GIF frame data is damaged (" + std::to_string(decoded) + " of " +
                                  std::to_string(pixels) + " pixels decoded)"
                            : "the file ends inside the GIF frame data");
  }
}

bool GifReader::Index(GifIndex& index, bool withComments) {
  uint8_t header[kGifHeaderSize];
  in_.bytes(header);
  if (std::memcmp(header, "GIF", 3) != 0) {
    progress_.Fail("not a GIF file");
    return false;
  }
  index.version.assign(reinterpret_cast<const char*>(header), 6);
  index.winWidth = LoadU16LE(header + 6);
  index.winHeight = LoadU16LE(header + 8);
  index.backgroundIndex = header[11];
  index.ratio = header[12];
  const uint8_t packed = header[10];
  if (packed & 0x80) ReadTable(index.global, (packed & 7) + 1);

  GraphicControl control;
  try {
    while (!progress_.Aborting() && in_.remaining() > 0) {
      const uint8_t block = in_.u8();
      if (block == kGifTrailer) break;
      if (block == kGifExtension) {
        ReadExtension(control, withComments ? &index.comments : nullptr);
      } else if (block == kGifImage) {
        const int64_t at = in_.pos();
        ReadDescriptor();
        index.frames.push_back({at, control});
        control = {};
        in_.u8();  // minimum code size
        SkipSubBlocks();
      }
      // Any other byte is stray padding between blocks and is passed over.
    }
  } catch (const TPxDataError&) {
    // Running out of data between or inside the frames' blocks ends the file.
    index.truncated = true;
  }
  return true;
}

void GifReader::ReadFrame(const GifIndex& index, int n, TIOParamsVals& params, TPxBitmap* bitmap, bool paramsOnly,
                          bool ignoreAlpha) {
  progress_.Report(0);
  params.GIF_Version = index.version;
  params.GIF_WinWidth = index.winWidth;
  params.GIF_WinHeight = index.winHeight;
  params.GIF_Ratio = index.ratio;
  params.SamplesPerPixel = 1;
  params.DpiX = params.DpiY = DefaultDPI;
  params.GIF_Comments = index.comments;
  params.GIF_Background = index.global.colors[index.backgroundIndex];
  params.GIF_ImageIndex = n;
  const int count = static_cast<int>(index.frames.size());
  params.GIF_ImageCount = count;
  if (n < 0 || n >= count) {
    progress_.Fail(index.truncated ? "the GIF file ends before frame " + std::to_string(n)
                                   : "the GIF file has no frame " + std::to_string(n) + " (" + std::to_string(count) +
                                         " frames)");
    return;
  }
  const FrameEntry& entry = index.frames[static_cast<size_t>(n)];
  in_.seek(static_cast<uint64_t>(entry.descriptor));
  const ImageDescriptor d = ReadDescriptor();
  DeliverFrame(d, entry.control, index.global, params, paramsOnly ? nullptr : bitmap, ignoreAlpha);
  // A frame that cannot be decoded has always ended the count there.
  if (progress_.Aborting()) params.GIF_ImageCount = n + 1;
  else progress_.Report(100);
}

// One open GIF: indexed on first use, then any frame is a seek away.
class GifDecoder final : public TPxFrameDecoder {
 public:
  explicit GifDecoder(TPxStream& stream) : stream_(stream) {}

  int FrameCount() override { return static_cast<int>(Indexed().frames.size()); }
  // Any GIF of several frames plays: most writers put a graphic control block, not the
  // looping extension, first, and many files have no looping extension at all.
  bool Animated() override { return FrameCount() > 1; }
  void ReadFrame(int n, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    const GifIndex& index = Indexed();
    if (!valid_) {
      progress.Fail("not a GIF file");
      return;
    }
    GifReader(stream_, progress).ReadFrame(index, n, params, &bitmap, paramsOnly, false);
  }
  TPxFramePlacement Placement(const TIOParamsVals& p) const override {
    using D = TPxFramePlacement::TDisposal;
    return {p.GIF_WinWidth, p.GIF_WinHeight, p.GIF_XPos, p.GIF_YPos, p.GIF_DelayTime * 10,
            p.GIF_Action == 2 ? D::Background : p.GIF_Action == 3 ? D::Previous : D::Keep};
  }

 private:
  const GifIndex& Indexed() {
    if (!indexed_) {
      indexed_ = true;
      std::atomic<bool> aborting{false};
      TPxProgress quiet(nullptr, &aborting);
      try {
        stream_.Seek(0);
        valid_ = GifReader(stream_, quiet).Index(index_, true);
      } catch (const TPxDataError&) {
        valid_ = false;
      }
    }
    return index_;
  }

  TPxStream& stream_;
  bool indexed_ = false, valid_ = false;
  GifIndex index_;
};

}  // namespace

void ReadGifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress, bool paramsOnly,
                   bool ignoreAlpha) {
  GifIndex index;
  GifReader reader(stream, progress);
  if (!reader.Index(index, true)) return;
  reader.ReadFrame(index, params.GIF_ImageIndex, params, &bitmap, paramsOnly, ignoreAlpha);
}

int GifFrameCount(TPxStream& stream) {
  const int64_t start = stream.Position();
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  GifIndex index;
  try {
    GifReader(stream, progress).Index(index, false);
  } catch (const TPxDataError&) {
  }
  stream.Seek(start);
  return static_cast<int>(index.frames.size());
}

std::unique_ptr<TPxFrameDecoder> MakeGifDecoder(TPxStream& stream) {
  uint8_t signature[3] = {};
  const int64_t start = stream.Position();
  const size_t got = stream.Read(signature, sizeof signature);
  stream.Seek(start);
  if (got != sizeof signature || std::memcmp(signature, "GIF", 3) != 0) return nullptr;
  return std::make_unique<GifDecoder>(stream);
}

bool IsAnimatedGif(TPxStream& stream) {
  const int64_t start = stream.Position();
  bool animated = false;
  try {
    TPxReader in(stream);
    uint8_t header[kGifHeaderSize];
    in.bytes(header);
    if (std::memcmp(header, "GIF", 3) == 0) {
      if (header[10] & 0x80) in.skip(3u << ((header[10] & 7) + 1));
      uint8_t app[3 + 11];
      in.bytes(app);
      animated = app[0] == kGifExtension && app[1] == kGifApplication && app[2] == 11 &&
                 std::memcmp(app + 3, "NETSCAPE2.0", 11) == 0;
    }
  } catch (const TPxDataError&) {
  }
  stream.Seek(start);
  return animated;
}

}  // namespace px
