// PSD writer: header, palette, image resources, one layer section and the composite,
// every channel PackBits-coded.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/packbits/packbits.h"
#include "codecs/psd/psd.h"
#include "codecs/psd/psd_internal.h"

namespace px {

using namespace psd;

namespace {

// The PSD colour mode, bits per channel and number of colour channels that a bitmap format is
// written with; TargetFor fills it in, and each later step of PsdWriter reads it.
struct Target {
  uint16_t mode = 0, depth = 0;
  int colorChannels = 0;
};

// Looks `f` up in kTable and copies the matching target into `t`. For a format that is not listed
// it returns false and leaves `t` as it was, and Write turns that into a failure. Example: pxRGB48
// gives RGB mode, depth 16 and three colour channels.
bool TargetFor(TPxPixelFormat f, Target& t) {
  struct Row {
    TPxPixelFormat format;
    Target target;
  };
  static constexpr Row kTable[] = {
      {px1g, {kBitmap, 1, 1}},   {px8p, {kIndexed, 8, 1}}, {px8g, {kGrayscale, 8, 1}},
      {px16g, {kGrayscale, 16, 1}}, {px24RGB, {kRGB, 8, 3}}, {pxCMYK, {kCMYK, 8, 4}},
      {pxRGB48, {kRGB, 16, 3}},  {pxCIELab, {kLab, 8, 3}},
  };
  for (const Row& r : kTable)
    if (r.format == f) {
      t = r.target;
      return true;
    }
  return false;
}

// Channel c (-1: alpha) of row y as the file stores it.
void ChannelRow(const TPxBitmap& b, uint16_t depth, int c, int y, uint8_t* out) {
  const int w = b.Width();
  // Alpha comes from the bitmap's separate 8-bit plane, whatever the pixel format.
  if (c < 0) {
    const uint8_t* a = b.Alpha()->Scanline(y);
    if (depth == 16) {
      for (int x = 0; x < w; ++x) out[2 * x] = out[2 * x + 1] = a[x];  // value * 257, big-endian
    } else {
      std::memcpy(out, a, static_cast<size_t>(w));
    }
    return;
  }
  const uint8_t* row = b.Scanline(y);
  switch (b.PixelFormat()) {
    case px1g:
      // The whole packed row, RowLen bytes, is copied with every bit inverted.
      for (size_t i = 0; i < b.RowLen(); ++i) out[i] = static_cast<uint8_t>(~row[i]);  // PSD: 1 = black
      break;
    case px8p:
    case px8g:
      std::memcpy(out, row, static_cast<size_t>(w));
      break;
    // The 16-bit sample is read through memcpy, so no alignment is needed, and written high byte
    // first; e.g. 0x1234 becomes 0x12, 0x34.
    case px16g:
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        out[2 * x] = static_cast<uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(v);
      }
      break;
    case px24RGB:
      // Pixels are stored blue, green, red. Channel 0 (red) reads byte 2 of each pixel and channel
      // 2 (blue) reads byte 0.
      for (int x = 0; x < w; ++x) out[x] = row[3 * x + 2 - c];
      break;
    case pxRGB48:
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        // Each pixel holds three 16-bit samples in 6 bytes; channel c starts at byte 2*c of the
        // pixel and is stored big-endian.
        std::memcpy(&v, row + 6 * x + 2 * c, 2);
        out[2 * x] = static_cast<uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(v);
      }
      break;
    case pxCMYK:
      for (int x = 0; x < w; ++x) out[x] = row[4 * x + c];
      break;
    case pxCIELab:
      // L is copied unchanged, while the a and b channels have their top bit flipped; e.g. a
      // stored 0x10 is written as 0x90.
      for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(c == 0 ? row[3 * x] : row[3 * x + c] ^ 0x80);
      break;
    // Other formats leave `out` unwritten; Write has already rejected them through TargetFor.
    default:
      break;
  }
}

// Encodes a JPEG through the registry's JPEG row with its default settings.
std::vector<uint8_t> EncodeJpeg(const TPxBitmap& image) {
  // Returns an empty vector when no writable JPEG codec is registered, the image is empty, the
  // conversion fails, the codec throws or the abort flag is set. The caller then leaves out the
  // thumbnail.
  const TPxFileFormatInfo* row = FormatRegistry().Find(ioJPEG);
  if (!row || !FormatRegistry().CanWrite(*row) || image.IsEmpty()) return {};
  // The caller's bitmap is const, so the conversion to px24RGB works on a copy.
  TPxBitmap copy = image;
  if (copy.PixelFormat() != px24RGB && !ConvertPixelFormatInPlace(copy, px24RGB)) return {};
  TPxMemoryStream s;
  TIOParamsVals params;
  // The codec gets a progress over its own local flag, which is checked after the write.
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  try {
    row->WriteRoutine(s, copy, params, progress);
  } catch (...) {
    return {};
  }
  if (aborting) return {};
  return std::move(s.Buffer());
}

// Indices of the nearest colours of `palette`'s palette for every pixel of `source`.
bool MapToPalette(const TPxBitmap& source, const TPxBitmap& palette, TPxBitmap& out) {
  // `out` takes the source's size as px8p and carries the colours of `palette`.
  if (!out.Allocate(source.Width(), source.Height(), px8p)) return false;
  const auto& pal = palette.Palette();
  out.SetPalette(std::span<const TRGB>(pal.data(), pal.size()));
  // Results are cached per colour at 5 bits per channel, 32768 slots, where -1 means not yet
  // searched. Every pixel falling in a slot reuses the index found for the first one.
  std::vector<int16_t> cache(1 << 15, -1);
  std::vector<uint8_t> bgr(static_cast<size_t>(source.Width()) * 3);
  for (int y = 0; y < source.Height(); ++y) {
    RowToBgr(source, y, bgr.data());
    uint8_t* dst = out.Scanline(y);
    for (int x = 0; x < source.Width(); ++x) {
      const uint8_t* p = &bgr[3 * static_cast<size_t>(x)];
      // The key is the top 5 bits of red, green and blue; e.g. r=200, g=100, b=50 gives 25<<10 |
      // 12<<5 | 6 = 25990.
      const int key = (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3);
      if (cache[static_cast<size_t>(key)] < 0) {
        // Exhaustive search by squared RGB distance. On a tie the lowest index stays, because only
        // a strictly smaller distance replaces `best`.
        int best = 0, bestDistance = INT32_MAX;
        for (int i = 0; i < 256; ++i) {
          const int dr = pal[static_cast<size_t>(i)].r - p[2], dg = pal[static_cast<size_t>(i)].g - p[1],
                    db = pal[static_cast<size_t>(i)].b - p[0];
          const int d = dr * dr + dg * dg + db * db;
          if (d < bestDistance) {
            bestDistance = d;
            best = i;
          }
        }
        cache[static_cast<size_t>(key)] = static_cast<int16_t>(best);
      }
      dst[x] = static_cast<uint8_t>(cache[static_cast<size_t>(key)]);
    }
  }
  // Alpha is copied unchanged, so the mapped layer keeps its transparency.
  if (source.HasAlpha()) out.SetAlpha(std::make_unique<TPxBitmap>(*source.Alpha()));
  return true;
}

// A layer as written: the caller's, or the composite itself, or a converted copy.
struct LayerView {
  // Document position of the layer's top-left corner, written into the layer record's bounds.
  int left = 0, top = 0;
  // Set for every view by PrepareLayers; it points into the caller's layers, at composite_, or
  // into converted_.
  const TPxBitmap* bitmap = nullptr;
  uint8_t opacity = 255;
  bool visible = true;
  std::string name;
  const TPxBitmap* mask = nullptr;  // the following mask layer
  // Mask position in document coordinates, written into the mask data.
  int maskLeft = 0, maskTop = 0;
};

// Writes one PSD document front to back through out_, seeking back only to patch lengths and
// byte-count tables. Write is the entry point and sets target_ before PrepareLayers reads it.
class PsdWriter {
 public:
  PsdWriter(TPxStream& s, const TPxBitmap& composite, TIOParamsVals& params, TPxProgress& progress)
      : out_(s), composite_(composite), params_(params), progress_(progress) {}

  void Write(const TPxPsdLayerList& layers);

 private:
  bool PrepareLayers(const TPxPsdLayerList& layers);
  void WriteResources();
  void WriteResource(uint16_t id, std::span<const uint8_t> data, const std::string& name = "");
  void WriteLayerSection();
  // Writes one channel: byte-count table and PackBits rows; returns its length with the
  // compression field.
  uint64_t WriteChannel(const TPxBitmap& b, int channel, uint16_t depth);
  void WriteComposite(int channels);
  bool Step();
  void PatchU32(int64_t at, uint64_t value);

  TPxWriter out_;
  const TPxBitmap& composite_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  Target target_;
  // Offset of the signature, so resource padding counts from the document's start, not the
  // stream's.
  int64_t start_ = 0;
  std::vector<LayerView> views_;
  // A deque keeps the addresses of earlier elements stable on emplace_back, which the pointers in
  // views_ rely on.
  std::deque<TPxBitmap> converted_;
  // Coded rows done and expected across layer channels, masks and the composite, for progress.
  long long rowsDone_ = 0, rowsTotal_ = 0;
  // Row buffers reused by every channel, so rows are not reallocated.
  std::vector<uint8_t> row_, packed_;
};

// Counts one coded row toward progress and returns false once an abort is requested; callers stop
// writing at that point.
bool PsdWriter::Step() {
  progress_.ReportPart(++rowsDone_, rowsTotal_);
  return !progress_.Aborting();
}

// Overwrites a 32-bit big-endian placeholder written earlier, then returns to the current end so
// writing carries on.
void PsdWriter::PatchU32(int64_t at, uint64_t value) {
  const int64_t here = out_.pos();
  out_.seek(at);
  out_.u32be(static_cast<uint32_t>(value));
  out_.seek(here);
}

bool PsdWriter::PrepareLayers(const TPxPsdLayerList& layers) {
  // With no layers, the composite becomes the only layer: unnamed, at (0,0), fully opaque and
  // visible.
  if (layers.empty()) {
    LayerView v;
    v.bitmap = &composite_;
    views_.push_back(v);
    return true;
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    const TPxPsdLayer& l = layers[i];
    // A mask layer gets no record of its own; it is attached to the layer before it, below.
    if (l.isMask) continue;
    LayerView v;
    v.left = l.left;
    v.top = l.top;
    v.opacity = l.opacity;
    v.visible = l.visible;
    v.name = l.name;
    v.bitmap = &l.bitmap;
    // Layers take the composite's pixel format; an indexed document has one palette.
    if (!l.bitmap.IsEmpty() && l.bitmap.PixelFormat() != composite_.PixelFormat()) {
      // Each converted bitmap lives in converted_, so the view's pointer stays valid for the whole
      // write.
      converted_.emplace_back();
      // An indexed document maps colours onto the composite's palette, and other formats convert
      // directly. A failure ends preparation, and Write raises it as std::bad_alloc.
      const bool ok = composite_.PixelFormat() == px8p ? MapToPalette(l.bitmap, composite_, converted_.back())
                                                       : ConvertPixelFormat(l.bitmap, converted_.back(), composite_.PixelFormat());
      if (!ok) return false;
      v.bitmap = &converted_.back();
    }
    // Masks are written as 8-bit channels, so only 8-bit documents carry them.
    if (i + 1 < layers.size() && layers[i + 1].isMask && !layers[i + 1].bitmap.IsEmpty() && target_.depth == 8) {
      const TPxPsdLayer& m = layers[i + 1];
      v.mask = &m.bitmap;
      v.maskLeft = m.left;
      v.maskTop = m.top;
      // A mask that is not gray is converted to px8g with its alpha dropped, since only one 8-bit
      // plane is written.
      if (m.bitmap.PixelFormat() != px8g) {
        converted_.emplace_back();
        if (!ConvertPixelFormat(m.bitmap, converted_.back(), px8g)) return false;
        converted_.back().RemoveAlpha();
        v.mask = &converted_.back();
      }
    }
    views_.push_back(std::move(v));
  }
  return true;
}

void PsdWriter::WriteResource(uint16_t id, std::span<const uint8_t> data, const std::string& name) {
  // Each block starts at an even offset from start_, with one pad byte when needed. The data
  // itself is not padded here.
  if ((out_.pos() - start_) & 1) out_.u8(0);
  out_.str("8BIM");
  out_.u16be(id);
  out_.u8(static_cast<uint8_t>(name.size()));
  out_.str(name);
  // Example: an empty name takes its length byte plus one pad (2 bytes), "a" takes 2 bytes with no
  // pad, and "ab" takes 4.
  if (!(name.size() & 1)) out_.u8(0);  // the name with its length byte is even
  out_.u32be(static_cast<uint32_t>(data.size()));
  out_.bytes(data);
}

void PsdWriter::WriteResources() {
  // The section length is written as 0 and patched once all blocks are out.
  const int64_t lengthAt = out_.pos();
  out_.u32be(0);
  const int64_t begin = out_.pos();

  // Resolution is 16.16 fixed point, and the clamp keeps the shift within 32 bits; e.g. 300 dpi
  // gives 300<<16 = 0x012C0000.
  auto fixed = [](int dpi) { return static_cast<uint32_t>(std::clamp(dpi, 1, 65535)) << 16; };
  const uint32_t h = fixed(params_.DpiX), v = fixed(params_.DpiY);
  const uint8_t resolution[16] = {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 0, 1, 0, 1,
                                  uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0, 1, 0, 1};
  WriteResource(kResolution, resolution);

  if (composite_.PixelFormat() == px8p) {
    // Index 255 is declared transparent only while no pixel uses it; otherwise those
    // pixels would vanish when the file is read back.
    bool used = false;
    // Stops at the first row that uses index 255.
    for (int y = 0; y < composite_.Height() && !used; ++y) {
      const auto row = composite_.Row(y);
      used = std::find(row.begin(), row.end(), 255) != row.end();
    }
    if (!used) {
      // The index as a big-endian 16-bit value.
      const uint8_t index[2] = {0, 255};
      WriteResource(kTransparentIndex, index);
    }
  }
  if (!params_.IPTC_Info.records.empty()) WriteResource(kIptc, SerializeIptcRecords(params_.IPTC_Info));
  // A profile goes with pixels of its own colour space only.
  const char* space = target_.mode == kCMYK ? "CMYK" : target_.mode == kLab ? "Lab " : target_.colorChannels == 1 && target_.mode != kIndexed ? "GRAY" : "RGB ";
  if (params_.InputICC.ColorSpace() == space) WriteResource(kIccProfile, params_.InputICC.data);
  if (params_.EXIF_Bitmap && !params_.EXIF_Bitmap->IsEmpty()) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(*params_.EXIF_Bitmap);
    if (!jpeg.empty()) {
      const uint32_t tw = static_cast<uint32_t>(params_.EXIF_Bitmap->Width());
      const uint32_t th = static_cast<uint32_t>(params_.EXIF_Bitmap->Height());
      std::vector<uint8_t> block;
      // The thumbnail header is six big-endian 32-bit fields and two 16-bit ones, 28 bytes,
      // followed by the JPEG; e.g. 160x120 gives row bytes 480 and size 57600.
      auto u32 = [&](uint32_t x) { block.insert(block.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)}); };
      u32(1);  // JPEG, RGB
      u32(tw);
      u32(th);
      u32(tw * 3);
      u32(tw * th * 3);
      u32(static_cast<uint32_t>(jpeg.size()));
      block.insert(block.end(), {0, 24, 0, 1});  // bits per pixel, planes
      block.insert(block.end(), jpeg.begin(), jpeg.end());
      WriteResource(kThumbnail, block);
    }
  }
  if (!params_.XMP_Info.empty())
    WriteResource(kXmp, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(params_.XMP_Info.data()),
                                                 params_.XMP_Info.size()));
  // Pads the whole section to an even length before its length is patched.
  if ((out_.pos() - begin) & 1) out_.u8(0);
  PatchU32(lengthAt, static_cast<uint64_t>(out_.pos() - begin));
}

uint64_t PsdWriter::WriteChannel(const TPxBitmap& b, int channel, uint16_t depth) {
  // Layout: a 2-byte compression field, a 16-bit byte count per row, then the PackBits rows.
  const int64_t begin = out_.pos();
  out_.u16be(1);
  // An empty bitmap has no rows, so its channel is only the 2-byte compression field.
  const int h = b.IsEmpty() ? 0 : b.Height();
  const int64_t tableAt = out_.pos();
  // The table is reserved with zeros because row sizes are known only after coding; it is filled
  // in after the last row.
  out_.zeros(static_cast<size_t>(h) * 2);
  std::vector<uint8_t> counts;
  counts.reserve(static_cast<size_t>(h) * 2);
  row_.resize(ChannelRowBytes(static_cast<uint64_t>(b.Width()), depth));
  for (int y = 0; y < h; ++y) {
    ChannelRow(b, depth, channel, y, row_.data());
    packed_.clear();
    packbits::Encode(row_, packed_, 4);
    out_.bytes(packed_);
    // Counts are big-endian. Write has already checked that no coded row can exceed 0xFFFF bytes.
    counts.push_back(static_cast<uint8_t>(packed_.size() >> 8));
    counts.push_back(static_cast<uint8_t>(packed_.size()));
    // On abort this returns 0 and leaves the table zeroed; WriteLayerSection checks Aborting
    // before patching.
    if (!Step()) return 0;
  }
  const int64_t end = out_.pos();
  out_.seek(tableAt);
  out_.bytes(counts);
  out_.seek(end);
  // Example: a 10-row channel whose rows code to 30 bytes each returns 2 + 20 + 300 = 322.
  return static_cast<uint64_t>(end - begin);
}

void PsdWriter::WriteLayerSection() {
  // Two nested placeholders, the section length and the layer info length inside it, both patched
  // at the end.
  const int64_t sectionAt = out_.pos();
  out_.u32be(0);
  const int64_t infoAt = out_.pos();
  out_.u32be(0);
  const int64_t infoBegin = out_.pos();
  out_.u16be(static_cast<uint16_t>(views_.size()));

  struct Entry {
    int id;
    int64_t lengthAt;
  };
  // Records each layer's channel ids and where each length field sits, so the channel data written
  // after all records can patch them in the same order.
  std::vector<std::vector<Entry>> entries(views_.size());
  for (size_t i = 0; i < views_.size(); ++i) {
    const LayerView& v = views_[i];
    const TPxBitmap& b = *v.bitmap;
    const int w = b.IsEmpty() ? 0 : b.Width(), h = b.IsEmpty() ? 0 : b.Height();
    // Bounds are top, left, bottom, right in document coordinates; an empty bitmap gives a
    // zero-size rectangle.
    out_.u32be(static_cast<uint32_t>(v.top));
    out_.u32be(static_cast<uint32_t>(v.left));
    out_.u32be(static_cast<uint32_t>(v.top + h));
    out_.u32be(static_cast<uint32_t>(v.left + w));
    // Bitmap-mode documents write no alpha channel, even when the bitmap has one.
    const bool alpha = b.HasAlpha() && target_.depth != 1;
    std::vector<int> ids;
    // Ids -1 (alpha) and -2 (mask) are written as 16-bit two's complement, 0xFFFF and 0xFFFE.
    if (alpha) ids.push_back(-1);
    for (int c = 0; c < target_.colorChannels; ++c) ids.push_back(c);
    if (v.mask) ids.push_back(-2);
    out_.u16be(static_cast<uint16_t>(ids.size()));
    for (int id : ids) {
      out_.u16be(static_cast<uint16_t>(id));
      entries[i].push_back({id, out_.pos()});
      out_.u32be(0);
    }
    // Blend signature followed by the normal blend key.
    out_.str("8BIMnorm");
    out_.u8(v.opacity);
    out_.u8(0);                  // clipping
    // 2 marks a hidden layer.
    out_.u8(v.visible ? 0 : 2);  // flags
    out_.u8(0);
    const int64_t extraAt = out_.pos();
    out_.u32be(0);
    const int64_t extraBegin = out_.pos();
    if (v.mask) {
      // The mask data is 20 bytes: rectangle, default colour, flags and two padding bytes.
      out_.u32be(20);
      out_.u32be(static_cast<uint32_t>(v.maskTop));
      out_.u32be(static_cast<uint32_t>(v.maskLeft));
      out_.u32be(static_cast<uint32_t>(v.maskTop + v.mask->Height()));
      out_.u32be(static_cast<uint32_t>(v.maskLeft + v.mask->Width()));
      out_.u8(0);  // default colour
      out_.u8(0);  // flags
      out_.u16be(0);
    } else {
      out_.u32be(0);
    }
    out_.u32be(0);  // blending ranges
    // Names are cut to 255 bytes to fit the length byte.
    const std::string name = v.name.substr(0, 255);
    out_.u8(static_cast<uint8_t>(name.size()));
    out_.str(name);
    while ((out_.pos() - extraBegin) % 4) out_.u8(1);
    PatchU32(extraAt, static_cast<uint64_t>(out_.pos() - extraBegin));
  }
  // Channel data follows all layer records, in record order and, within a layer, in id order.
  for (size_t i = 0; i < views_.size(); ++i) {
    for (const Entry& e : entries[i]) {
      const TPxBitmap& source = e.id == -2 ? *views_[i].mask : *views_[i].bitmap;
      // A mask is plane 0 of its 8-bit gray bitmap at depth 8; other ids pick the layer's own
      // channels at document depth.
      const uint64_t length = WriteChannel(source, e.id == -2 ? 0 : e.id, e.id == -2 ? 8 : target_.depth);
      // On abort the section is left unpatched and Write skips the composite.
      if (progress_.Aborting()) return;
      PatchU32(e.lengthAt, length);
    }
  }
  if ((out_.pos() - infoBegin) & 1) out_.u8(0);  // the layer info length is even
  PatchU32(infoAt, static_cast<uint64_t>(out_.pos() - infoBegin));
  out_.u32be(0);  // global layer mask info
  // The section length excludes its own 4-byte field.
  PatchU32(sectionAt, static_cast<uint64_t>(out_.pos() - sectionAt - 4));
}

// One compression field and one byte-count table cover all channels, channel-major: every row of
// channel 0, then channel 1, and so on. Example: RGB with 100 rows gives a 600-byte table.
void PsdWriter::WriteComposite(int channels) {
  const int h = composite_.Height();
  out_.u16be(1);
  const int64_t tableAt = out_.pos();
  out_.zeros(static_cast<size_t>(channels) * static_cast<size_t>(h) * 2);
  std::vector<uint8_t> counts;
  counts.reserve(static_cast<size_t>(channels) * static_cast<size_t>(h) * 2);
  row_.resize(ChannelRowBytes(static_cast<uint64_t>(composite_.Width()), target_.depth));
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < h; ++y) {
      ChannelRow(composite_, target_.depth, c, y, row_.data());
      packed_.clear();
      packbits::Encode(row_, packed_, 4);
      out_.bytes(packed_);
      counts.push_back(static_cast<uint8_t>(packed_.size() >> 8));
      counts.push_back(static_cast<uint8_t>(packed_.size()));
      // An abort leaves the table zeroed.
      if (!Step()) return;
    }
  }
  const int64_t end = out_.pos();
  out_.seek(tableAt);
  out_.bytes(counts);
  out_.seek(end);
}

void PsdWriter::Write(const TPxPsdLayerList& layers) {
  // Empty composites and formats unknown to TargetFor fail before any byte is written.
  if (composite_.IsEmpty() || !TargetFor(composite_.PixelFormat(), target_)) {
    progress_.Fail(std::string("PSD cannot hold ") + PixelFormatName(composite_.PixelFormat()) + " images");
    return;
  }
  // Byte counts are 16-bit: every coded row must fit.
  if (packbits::WorstCase(ChannelRowBytes(static_cast<uint64_t>(composite_.Width()), target_.depth)) > 0xFFFF) {
    // The check uses the worst PackBits size of one composite row at the document depth.
    progress_.Fail("the image is too wide for a PSD document");
    return;
  }
  // Relies on target_, set just above.
  if (!PrepareLayers(layers)) throw std::bad_alloc();
  // Applies the same bound to every layer, and to masks at one byte per pixel.
  for (const LayerView& v : views_) {
    const bool tooWide =
        packbits::WorstCase(ChannelRowBytes(static_cast<uint64_t>(v.bitmap->Width()), target_.depth)) > 0xFFFF ||
        (v.mask && packbits::WorstCase(static_cast<uint64_t>(v.mask->Width())) > 0xFFFF);
    if (tooWide) {
      progress_.Fail("a layer is too wide for a PSD document");
      return;
    }
  }
  // The composite holds the colour channels; transparency is kept in the layer.
  const int channels = target_.colorChannels;

  // Counts every coded row; e.g. a 100-row RGB layer with alpha and a 50-row mask adds
  // 100*(3+1)+50 = 450.
  for (const LayerView& v : views_) {
    const long long lh = v.bitmap->IsEmpty() ? 0 : v.bitmap->Height();
    rowsTotal_ += lh * (target_.colorChannels + (v.bitmap->HasAlpha() ? 1 : 0)) + (v.mask ? v.mask->Height() : 0);
  }
  rowsTotal_ += static_cast<long long>(channels) * composite_.Height();

  start_ = out_.pos();
  // Header: signature, version 1, six reserved zero bytes, channel count, height, width, depth,
  // mode.
  out_.str("8BPS");
  out_.u16be(1);
  out_.zeros(6);
  out_.u16be(static_cast<uint16_t>(channels));
  out_.u32be(static_cast<uint32_t>(composite_.Height()));
  out_.u32be(static_cast<uint32_t>(composite_.Width()));
  out_.u16be(target_.depth);
  out_.u16be(target_.mode);

  // Colour mode data: an indexed document gets 768 bytes, all reds, then all greens, then all
  // blues; other modes get an empty section.
  if (composite_.PixelFormat() == px8p) {
    out_.u32be(768);
    const auto& pal = composite_.Palette();
    for (const TRGB& c : pal) out_.u8(c.r);
    for (const TRGB& c : pal) out_.u8(c.g);
    for (const TRGB& c : pal) out_.u8(c.b);
  } else {
    out_.u32be(0);
  }
  // Resources, layer section and composite follow in this fixed order.
  WriteResources();
  WriteLayerSection();
  if (progress_.Aborting()) return;
  WriteComposite(channels);
}

}  // namespace

void WritePsdStream(TPxStream& stream, const TPxBitmap& composite, TIOParamsVals& params,
                    const TPxPsdLayerList& layers, TPxProgress& progress) {
  // A temporary writer; failures are reported through `progress`.
  PsdWriter(stream, composite, params, progress).Write(layers);
}

}  // namespace px
