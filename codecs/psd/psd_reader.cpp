// PSD reader: header, colour mode data, image resources, optional layers, composite
// (raw or PackBits), planar channels stored into the bitmap by colour mode and depth.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/limits.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/packbits/packbits.h"
#include "codecs/psd/psd.h"
#include "codecs/psd/psd_internal.h"

namespace px {

namespace psd {

// Looks the exact mode and depth up in a fixed table; alphaChannel is the index of the first
// channel after the colour ones, bitmap and indexed modes get none, and any pair not listed,
// multichannel among them, returns false. 16-bit CMYK and Lab share their 8-bit formats, as
// StoreChannelRow keeps the high byte of each sample.
bool LayoutFor(uint16_t mode, uint16_t depth, Layout& l) {
  struct Row {
    uint16_t mode, depth;
    Layout layout;
  };
  static constexpr Row kTable[] = {
      {kBitmap, 1, {px1g, 1, -1}},
      {kGrayscale, 8, {px8g, 1, 1}},       {kDuotone, 8, {px8g, 1, 1}},
      {kIndexed, 8, {px8p, 1, -1}},        {kRGB, 8, {px24RGB, 3, 3}},
      {kCMYK, 8, {pxCMYK, 4, 4}},          {kLab, 8, {pxCIELab, 3, 3}},
      {kGrayscale, 16, {px16g, 1, 1}},     {kDuotone, 16, {px16g, 1, 1}},
      {kRGB, 16, {pxRGB48, 3, 3}},         {kCMYK, 16, {pxCMYK, 4, 4}},
      {kLab, 16, {pxCIELab, 3, 3}},
      // 32-bit float channels are brought to 8 bits as they are read.
      {kGrayscale, 32, {px8g, 1, 1}},      {kRGB, 32, {px24RGB, 3, 3}},
  };
  for (const Row& r : kTable)
    if (r.mode == mode && r.depth == depth) {
      l = r.layout;
      return true;
    }
  return false;
}

void StoreChannelRow(TPxBitmap& target, const Layout& layout, uint16_t depth, int channel, int y, const uint8_t* src) {
  const int w = target.Width();
  // Float rows become an 8-bit row stored through the 8-bit path: 0.5 gives lround(127.5) = 128,
  // 2.0 gives 255, and zero, negatives and NaN give 0.
  if (depth == 32) {
    // Float samples, 0 to 1 (values beyond are clipped): scaled, without tone mapping,
    // as other readers show them.
    std::vector<uint8_t> eight(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
      const uint32_t bits = LoadU32BE(src + 4 * x);
      float f;
      std::memcpy(&f, &bits, 4);
      eight[static_cast<size_t>(x)] = f > 0 ? static_cast<uint8_t>(std::lround(std::min(f, 1.0f) * 255.0f)) : 0;
    }
    StoreChannelRow(target, layout, 8, channel, y, eight.data());
    return;
  }
  const int step = depth == 16 ? 2 : 1;  // 16-bit samples are big-endian: the high byte comes first
  // Alpha rows go to the alpha plane, which the caller must have created with EnsureAlpha; with
  // step 2 only the high byte of a 16-bit sample is kept.
  if (channel < 0) {
    uint8_t* a = target.Alpha()->Scanline(y);
    for (int x = 0; x < w; ++x) a[x] = src[step * x];
    return;
  }
  uint8_t* row = target.Scanline(y);
  switch (layout.format) {
    case px1g: {
      // Packed rows are copied whole and inverted, then the padding bits past the width are
      // cleared, as in the PNM writer.
      const size_t n = target.RowLen();
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~src[i]);  // PSD: 1 = black
      if (w & 7) row[n - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
      return;
    }
    case px8g:  // also 16-bit masks, by their high bytes
    case px8p:
      for (int x = 0; x < w; ++x) row[x] = src[step * x];
      return;
    case px16g:
      for (int x = 0; x < w; ++x) {
        const uint16_t v = LoadU16BE(src + 2 * x);
        std::memcpy(row + 2 * x, &v, 2);
      }
      return;
    case px24RGB:
      // Channel 0 (red) goes to byte 2 of each pixel, since the bitmap keeps blue first; 16-bit
      // RGB never lands here, as it maps to pxRGB48.
      for (int x = 0; x < w; ++x) row[3 * x + 2 - channel] = src[x];
      return;
    case pxRGB48:
      for (int x = 0; x < w; ++x) {
        const uint16_t v = LoadU16BE(src + 2 * x);
        std::memcpy(row + 6 * x + 2 * channel, &v, 2);
      }
      return;
    case pxCMYK:  // both store 255 for no ink
      for (int x = 0; x < w; ++x) row[4 * x + channel] = src[step * x];
      return;
    case pxCIELab:  // a and b are stored offset by 128
      // Flipping the top bit turns each 128-offset value into a two's-complement byte: 128 becomes
      // 0, 0 becomes 0x80 (-128), 255 becomes 0x7F.
      for (int x = 0; x < w; ++x) row[3 * x + channel] = static_cast<uint8_t>(channel == 0 ? src[step * x] : src[step * x] ^ 0x80);
      return;
    default:
      return;
  }
}

}  // namespace psd

using namespace psd;

namespace {

struct Header {
  uint16_t channels = 0;
  uint32_t height = 0, width = 0;
  uint16_t depth = 0, mode = 0;
};

// Decodes a JPEG through the registry's JPEG row, when one can read.
bool DecodeJpeg(std::span<const uint8_t> jpeg, TPxBitmap& out) {
  // Runs the registry's JPEG reader on a view of the bytes with default parameters and an abort
  // flag nothing sets; any exception, or an empty result, gives false.
  const TPxFileFormatInfo* row = FormatRegistry().Find(ioJPEG);
  if (!row || !FormatRegistry().CanRead(*row)) return false;
  TPxMemoryStream s = TPxMemoryStream::View(jpeg);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  try {
    row->ReadRoutine(s, out, params, false, progress);
  } catch (...) {
    return false;
  }
  return !aborting && !out.IsEmpty();
}

// One layer's record from the layer info section; sizes come out as right - left and bottom - top,
// and the channel list keeps the order in which their data follows the records.
struct LayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<std::pair<int16_t, uint64_t>> channels;  // id, length of its data
  uint8_t opacity = 255;
  bool hidden = false;
  bool hasMask = false;
  int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
  std::string name;
};

// Reads one document front to back in the file's section order; Read drives the steps, and the
// fields below carry what one section leaves for a later one.
class PsdReader {
 public:
  PsdReader(TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr, TPxPsdLayerList* layers)
      : in_(s), bitmap_(b), params_(p), progress_(pr), layers_(layers) {}

  void Read(bool paramsOnly);

 private:
  bool ReadHeader();
  void ReadResources(uint64_t end, bool paramsOnly);
  void HandleResource(uint16_t id, std::vector<uint8_t>& data, bool paramsOnly);
  void ReadLayers(uint64_t end);
  void ReadLayerChannels(const LayerRecord& rec, uint64_t end, TPxPsdLayerList& out);
  void ReadComposite();
  void Finish();
  std::vector<TRGB> Palette() const;

  TPxReader in_;
  TPxBitmap& bitmap_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  TPxPsdLayerList* layers_;
  // Offset of the signature; resource padding is counted from here.
  int64_t start_ = 0;
  Header h_;
  std::vector<TRGB> palette_;
  int transparentIndex_ = -1;
  // Set when the thumbnail became the bitmap; the composite is then not decoded.
  bool thumbnailShown_ = false;
  bool allocated_ = false;  // the bitmap holds this document's pixels
  bool large_ = false;      // the large-document form: wider lengths and row counts

  // Section and channel lengths take 8 bytes in the large form, 4 otherwise; RowCount likewise
  // reads 4 bytes against 2.
  uint64_t Length() { return large_ ? uint64_t{in_.u32be()} << 32 | in_.u32be() : in_.u32be(); }
  uint32_t RowCount() { return large_ ? in_.u32be() : in_.u16be(); }
};

// The 26-byte header is read in full before it is checked; a wrong signature, a version other than
// 1 or 2, a channel count outside 1 to 24, a depth above 16 other than 32, or a mode of 10 and up
// fails the load.
bool PsdReader::ReadHeader() {
  start_ = in_.pos();
  uint8_t sig[4];
  in_.bytes(sig);
  const uint16_t version = in_.u16be();
  in_.skip(6);
  h_.channels = in_.u16be();
  h_.height = in_.u32be();
  h_.width = in_.u32be();
  h_.depth = in_.u16be();
  h_.mode = in_.u16be();
  if (std::memcmp(sig, "8BPS", 4) != 0 || (version != 1 && version != 2) || h_.channels < 1 || h_.channels > 24 ||
      h_.depth < 1 || (h_.depth > 16 && h_.depth != 32) || h_.mode >= 10) {
    progress_.Fail("not a PSD document this program reads");
    return false;
  }
  large_ = version == 2;
  return true;
}

void PsdReader::HandleResource(uint16_t id, std::vector<uint8_t>& data, bool paramsOnly) {
  switch (id) {
    case kResolution:
      if (data.size() >= 16) {
        // Horizontal and vertical resolution are 16.16 fixed point at offsets 0 and 8; the shift
        // keeps the whole part, so 0x00480000 gives 72.
        params_.DpiX = static_cast<int>(LoadU32BE(data.data()) >> 16);
        params_.DpiY = static_cast<int>(LoadU32BE(data.data() + 8) >> 16);
      }
      break;
    case kIptc:
      ParseIptcRecords(data, params_.IPTC_Info);
      break;
    case kThumbnail: {
      // The first 28 bytes of the thumbnail resource are its header; the JPEG follows.
      if (paramsOnly || data.size() <= 28) break;
      auto thumb = std::make_unique<TPxBitmap>();
      if (!DecodeJpeg(std::span<const uint8_t>(data).subspan(28), *thumb)) break;
      // With GetThumbnail the thumbnail becomes the result and Read skips the composite; either
      // way it is kept as EXIF_Bitmap.
      if (params_.GetThumbnail) {
        bitmap_ = *thumb;
        thumbnailShown_ = true;
      }
      params_.EXIF_Bitmap = std::move(thumb);
      break;
    }
    case kIccProfile:
      // Moves the block out, leaving the caller's vector empty; nothing reads it afterwards.
      params_.InputICC.data = std::move(data);
      break;
    case kTransparentIndex:
      // Only kept here; Finish applies it to indexed images.
      if (data.size() >= 2) transparentIndex_ = LoadU16BE(data.data());
      break;
    case kXmp:
      params_.XMP_Info.assign(data.begin(), data.end());
      break;
    default:
      break;
  }
}

void PsdReader::ReadResources(uint64_t end, bool paramsOnly) {
  while (static_cast<uint64_t>(in_.pos()) < end) {
    // Blocks start at even offsets counted from the document's start.
    if ((in_.pos() - start_) & 1) in_.skip(1);
    // 12 bytes is the smallest block head: signature, id, an empty name padded to two bytes, and
    // the size.
    if (static_cast<uint64_t>(in_.pos()) + 12 > end) break;
    uint8_t sig[4];
    in_.bytes(sig);
    if (std::memcmp(sig, "8BIM", 4) != 0) break;
    const uint16_t id = in_.u16be();
    const uint8_t nameLength = in_.u8();
    in_.skip(nameLength + ((nameLength & 1) ? 0u : 1u));  // name and its length byte: even in total
    if (static_cast<uint64_t>(in_.pos()) + 4 > end) break;
    const uint32_t size = in_.u32be();
    // Checked against what is left so the sum cannot overflow; an oversized block ends the walk.
    if (size > end - static_cast<uint64_t>(in_.pos())) break;
    // Empty blocks are legal (and skipped); they do not end the walk.
    if (size == 0) continue;
    std::vector<uint8_t> data = in_.bytes(size);
    HandleResource(id, data, paramsOnly);
  }
}

// palette_ is filled only when the colour mode data is exactly 768 bytes.
std::vector<TRGB> PsdReader::Palette() const {
  std::vector<TRGB> pal = palette_;
  if (pal.empty())  // no 768-byte colour table: show the indices as grays
    for (int i = 0; i < 256; ++i) pal.push_back(RGBColor(uint8_t(i), uint8_t(i), uint8_t(i)));
  return pal;
}

// Reads one layer's channel data in record order: colour and transparency channels fill the
// layer's bitmap, the user mask goes to a separate px8g layer pushed right after it, and other
// channels are skipped; the stream always leaves each channel at its recorded end.
void PsdReader::ReadLayerChannels(const LayerRecord& rec, uint64_t end, TPxPsdLayerList& out) {
  Layout layout;
  const bool decodable = LayoutFor(h_.mode, h_.depth, layout);
  TPxPsdLayer layer;
  layer.left = rec.left;
  layer.top = rec.top;
  layer.opacity = rec.opacity;
  layer.visible = !rec.hidden;
  layer.name = rec.name;
  TPxPsdLayer mask;
  mask.isMask = true;
  mask.left = rec.maskLeft;
  mask.top = rec.maskTop;
  bool haveMask = false;

  // The first accepted channel allocates and later ones reuse the bitmap; the size must be
  // positive, fit in int and be plausible for the channel's stored length at a factor of 128, else
  // that channel is skipped.
  auto allocate = [&](TPxBitmap& b, int64_t w, int64_t h, TPxPixelFormat f, uint64_t dataBytes) {
    if (!b.IsEmpty()) return true;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
    if (!PlausibleAllocation(ChannelRowBytes(static_cast<uint64_t>(w), h_.depth) * static_cast<uint64_t>(h),
                             static_cast<int64_t>(dataBytes), 128))
      return false;
    if (!b.Allocate(static_cast<int>(w), static_cast<int>(h), f)) return false;
    if (f == px8p) b.SetPalette(Palette());
    return true;
  };

  std::vector<uint8_t> row, packed;
  std::vector<uint32_t> counts;
  const uint64_t countBytes = large_ ? 4 : 2;
  for (const auto& [id, length] : rec.channels) {
    const uint64_t channelStart = static_cast<uint64_t>(in_.pos());
    if (length > end - channelStart) throw TPxDataError("layer channel beyond its section");
    const uint64_t channelEnd = channelStart + length;
    // Id -2 is the user mask, -1 transparency, 0 and up colour; colour ids past colorChannels are
    // not stored.
    const bool isMask = id == -2;
    const int64_t w = isMask ? int64_t{rec.maskRight} - rec.maskLeft : int64_t{rec.right} - rec.left;
    const int64_t h = isMask ? int64_t{rec.maskBottom} - rec.maskTop : int64_t{rec.bottom} - rec.top;
    TPxBitmap* target = nullptr;
    int channel = id;
    if (decodable && id >= 0 && id < layout.colorChannels && allocate(layer.bitmap, w, h, layout.format, length)) {
      target = &layer.bitmap;
    } else if (decodable && id == -1 && allocate(layer.bitmap, w, h, layout.format, length)) {
      target = &layer.bitmap;
      // StoreChannelRow writes alpha through Alpha(), so the plane must exist before the first
      // row.
      if (!layer.bitmap.HasAlpha()) layer.bitmap.EnsureAlpha();
    } else if (isMask && rec.hasMask && (h_.depth == 8 || h_.depth == 16) && allocate(mask.bitmap, w, h, px8g, length)) {
      target = &mask.bitmap;
      channel = 0;
      haveMask = true;
    }
    // Two bytes are needed for the compression word; a shorter or unaccepted channel is passed
    // over by the seek below.
    if (target && length >= 2) {
      const uint16_t compression = in_.u16be();
      const uint64_t rowBytes = ChannelRowBytes(static_cast<uint64_t>(w), h_.depth);
      row.assign(rowBytes, 0);
      const Layout maskLayout{px8g, 1, -1};
      const Layout& use = target == &mask.bitmap ? maskLayout : layout;
      // PackBits only when the whole row-count table fits in the channel; a row whose packed bytes
      // would cross the channel's end stops that channel, leaving later rows as allocated.
      if (compression == 1 && static_cast<uint64_t>(h) * countBytes <= channelEnd - channelStart - 2) {
        counts.resize(static_cast<size_t>(h));
        for (auto& c : counts) c = RowCount();
        for (int64_t y = 0; y < h; ++y) {
          const uint32_t n = counts[static_cast<size_t>(y)];
          if (static_cast<uint64_t>(in_.pos()) + n > channelEnd) break;
          packed.resize(n);
          in_.bytes(packed);
          // Cleared so a short decode leaves zeros, not the previous row.
          std::fill(row.begin(), row.end(), 0);
          packbits::Decode(packed, row);
          StoreChannelRow(*target, use, h_.depth, channel, static_cast<int>(y), row.data());
        }
      } else if (compression == 0) {
        for (int64_t y = 0; y < h && static_cast<uint64_t>(in_.pos()) + rowBytes <= channelEnd; ++y) {
          in_.bytes(row);
          StoreChannelRow(*target, use, h_.depth, channel, static_cast<int>(y), row.data());
        }
      }
      // Deflate-compressed channels stay empty.
    }
    // Lands on the next channel whatever was decoded, since channel data follows one block after
    // another.
    in_.seek(channelEnd);
  }
  // Unless native formats were asked for, the layer becomes 24-bit RGB; bilevel layers and the
  // mask stay as they are.
  if (!params_.IsNativePixelFormat && !layer.bitmap.IsEmpty() && layer.bitmap.PixelFormat() != px1g &&
      !ConvertPixelFormatInPlace(layer.bitmap, px24RGB))
    throw std::bad_alloc();
  out.push_back(std::move(layer));
  if (haveMask) out.push_back(std::move(mask));
}

// Reads every record first, then the channel data that follows them in the same order.
void PsdReader::ReadLayers(uint64_t end) {
  if (static_cast<uint64_t>(in_.pos()) + 4 > end) return;
  const uint64_t infoLength = Length();
  const uint64_t infoEnd = std::min<uint64_t>(end, static_cast<uint64_t>(in_.pos()) + infoLength);
  if (infoLength < 2) return;
  const int count = std::abs(static_cast<int>(in_.i16be()));  // negative: the composite's alpha is transparency
  std::vector<LayerRecord> records;
  for (int i = 0; i < count; ++i) {
    LayerRecord r;
    r.top = in_.i32be();
    r.left = in_.i32be();
    r.bottom = in_.i32be();
    r.right = in_.i32be();
    const uint16_t channels = in_.u16be();
    // Each channel entry is an id plus a length: 6 bytes, or 10 in the large form.
    in_.need(uint64_t{channels} * (large_ ? 10 : 6));
    for (uint16_t c = 0; c < channels; ++c) {
      const int16_t id = in_.i16be();
      r.channels.emplace_back(id, Length());
    }
    uint8_t sig[4];
    in_.bytes(sig);
    if (std::memcmp(sig, "8BIM", 4) != 0) throw TPxDataError("bad layer record");
    in_.skip(4);  // blend mode
    r.opacity = in_.u8();
    in_.skip(1);  // clipping
    // Bit 1 of the flags byte (value 2) marks a hidden layer.
    r.hidden = (in_.u8() & 2) != 0;
    in_.skip(1);
    const uint64_t extraLength = in_.u32be();
    const uint64_t extraStart = static_cast<uint64_t>(in_.pos());
    if (extraLength > infoEnd - extraStart) throw TPxDataError("layer record beyond its section");
    const uint64_t extraEnd = extraStart + extraLength;
    const uint32_t maskLength = in_.u32be();
    // Mask data of 16 bytes or more opens with the mask rectangle; the rest is skipped by the
    // seek.
    if (maskLength >= 16 && maskLength <= extraEnd - static_cast<uint64_t>(in_.pos())) {
      const int64_t maskStart = in_.pos();
      r.maskTop = in_.i32be();
      r.maskLeft = in_.i32be();
      r.maskBottom = in_.i32be();
      r.maskRight = in_.i32be();
      r.hasMask = true;
      in_.seek(static_cast<uint64_t>(maskStart) + maskLength);
    } else {
      in_.skip(std::min<uint64_t>(maskLength, extraEnd - static_cast<uint64_t>(in_.pos())));
    }
    if (static_cast<uint64_t>(in_.pos()) + 4 <= extraEnd) {
      const uint32_t blendLength = in_.u32be();
      in_.skip(std::min<uint64_t>(blendLength, extraEnd - static_cast<uint64_t>(in_.pos())));
    }
    if (static_cast<uint64_t>(in_.pos()) < extraEnd) {
      const uint8_t nameLength = in_.u8();
      // A length-prefixed name, cut off at the end of the extra data.
      r.name = in_.str(std::min<uint64_t>(nameLength, extraEnd - static_cast<uint64_t>(in_.pos())));
    }
    in_.seek(extraEnd);
    records.push_back(std::move(r));
  }
  // Layers are gathered apart, so an abort or a damaged channel leaves the caller's list
  // untouched.
  TPxPsdLayerList loaded;
  for (size_t i = 0; i < records.size(); ++i) {
    ReadLayerChannels(records[i], infoEnd, loaded);
    progress_.ReportPart(static_cast<long long>(i + 1), static_cast<long long>(records.size()));
    if (progress_.Aborting()) return;
  }
  // layers_ is not null here, since Read calls this only with a list.
  if (params_.PSD_ReplaceLayers) layers_->clear();
  for (auto& l : loaded) layers_->push_back(std::move(l));
}

// Reads the compression word, then for PackBits a count for every row of every channel before any
// data; rows then come plane by plane.
void PsdReader::ReadComposite() {
  const uint16_t compression = in_.u16be();
  Layout layout;
  if (!LayoutFor(h_.mode, h_.depth, layout)) {
    progress_.Fail("PSD colour mode " + std::to_string(h_.mode) + " at " + std::to_string(h_.depth) +
                   " bits is not supported");
    return;
  }
  if (compression > 1) {
    progress_.Fail("PSD compression " + std::to_string(compression) + " is not supported");
    return;
  }
  if (h_.width > INT32_MAX || h_.height > INT32_MAX) throw TPxDataError("PSD size out of range");
  const int width = static_cast<int>(h_.width), height = static_cast<int>(h_.height);
  const uint64_t rowBytes = ChannelRowBytes(h_.width, h_.depth);
  const int channels = h_.channels;
  const bool withAlpha = layout.alphaChannel >= 0 && layout.alphaChannel < channels;
  // Only colour channels and the alpha channel are decoded: RGB with 5 channels gives used = 4,
  // with 3 channels used = 3; further channels stay unread.
  const int used = std::min(channels, withAlpha ? layout.alphaChannel + 1 : layout.colorChannels);

  std::vector<uint32_t> counts;
  if (compression == 1) {
    // The count table covers all channels, decoded or not, so it is indexed by channel * height +
    // row.
    const uint64_t entries = uint64_t{h_.height} * static_cast<uint64_t>(channels);
    in_.need(entries * (large_ ? 4 : 2));
    counts.resize(static_cast<size_t>(entries));
    for (auto& c : counts) c = RowCount();
  }
  const uint64_t pixelBytes = TPxBitmap::RowLength(width, layout.format) * uint64_t{h_.height};
  // PackBits data can be far smaller than its pixels, hence a factor of 128 against 4 for raw
  // rows.
  if (!PlausibleAllocation(pixelBytes, in_.remaining(), compression == 1 ? 128 : 4))
    throw TPxDataError("PSD size is larger than the file can hold");
  if (!bitmap_.Allocate(width, height, layout.format)) {
    progress_.Fail("PSD image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    return;
  }
  if (layout.format == px8p) bitmap_.SetPalette(Palette());
  // Finish works only on a bitmap this step allocated.
  allocated_ = true;
  if (withAlpha) bitmap_.EnsureAlpha();

  std::vector<uint8_t> row(rowBytes), packed;
  const long long total = static_cast<long long>(used) * height;
  for (int c = 0; c < used; ++c) {
    const int channel = c == layout.alphaChannel ? -1 : c;
    for (int y = 0; y < height; ++y) {
      bool complete;
      if (compression == 0) {
        // A short read fails the load with the rows before it already stored.
        complete = in_.some(row) == row.size();
      } else {
        packed.resize(counts[static_cast<size_t>(c) * height + static_cast<size_t>(y)]);
        complete = in_.some(packed) == packed.size();
        std::fill(row.begin(), row.end(), 0);
        packbits::Decode(packed, row);
      }
      if (!complete) {
        progress_.Fail("the file ends before the last row");
        return;
      }
      StoreChannelRow(bitmap_, layout, h_.depth, channel, y, row.data());
      progress_.ReportPart(static_cast<long long>(c) * height + y + 1, total);
      if (progress_.Aborting()) return;
    }
  }
}

// For indexed images with a transparent index, pixels of that index get alpha 0 and all others
// 255; an alpha that is then fully opaque is dropped, and unless native formats were asked for the
// bitmap becomes 24-bit RGB.
void PsdReader::Finish() {
  if (!allocated_) return;
  if (bitmap_.PixelFormat() == px8p && transparentIndex_ >= 0 && transparentIndex_ < 256) {
    TPxBitmap& a = bitmap_.EnsureAlpha();
    for (int y = 0; y < bitmap_.Height(); ++y) {
      const uint8_t* idx = bitmap_.Scanline(y);
      uint8_t* dst = a.Scanline(y);
      for (int x = 0; x < bitmap_.Width(); ++x) dst[x] = idx[x] == transparentIndex_ ? 0 : 255;
    }
  }
  if (bitmap_.HasAlpha() && bitmap_.AlphaIsFullyOpaque()) bitmap_.RemoveAlpha();
  if (!params_.IsNativePixelFormat && bitmap_.PixelFormat() != px1g && !ConvertPixelFormatInPlace(bitmap_, px24RGB))
    throw std::bad_alloc();
}

void PsdReader::Read(bool paramsOnly) {
  progress_.Report(0);
  if (!ReadHeader()) return;
  // Sizes above INT32_MAX are clamped here; ReadComposite rejects them.
  params_.Width = params_.OriginalWidth = static_cast<int>(std::min<uint32_t>(h_.width, INT32_MAX));
  params_.Height = params_.OriginalHeight = static_cast<int>(std::min<uint32_t>(h_.height, INT32_MAX));
  params_.BitsPerSample = h_.depth;
  params_.SamplesPerPixel = h_.channels;
  // 96 until a resolution resource says otherwise.
  params_.DpiX = params_.DpiY = 96;

  const uint32_t colorLength = in_.u32be();
  // Exactly 768 bytes is read as a palette in three planes of 256, red then green then blue; other
  // colour mode data is skipped.
  if (colorLength == 768) {
    uint8_t planes[768];
    in_.bytes(planes);
    palette_.clear();
    for (int i = 0; i < 256; ++i) palette_.push_back(RGBColor(planes[i], planes[256 + i], planes[512 + i]));
  } else {
    in_.skip(colorLength);
  }

  const uint32_t resourcesLength = in_.u32be();
  in_.need(resourcesLength);
  const uint64_t resourcesEnd = static_cast<uint64_t>(in_.pos()) + resourcesLength;
  try {
    ReadResources(resourcesEnd, paramsOnly);
  } catch (const TPxDataError&) {
    // A damaged block ends the walk; the section's length still leads on.
  }
  // The section's length decides where the next one starts, however the walk ended.
  in_.seek(resourcesEnd);
  // A parameters-only read stops after the resources: no layers and no pixels.
  if (paramsOnly) return;
  if (h_.width == 0 || h_.height == 0) {
    progress_.Fail("the PSD document has no pixels");
    return;
  }

  const uint64_t layersLength = Length();
  in_.need(layersLength);
  const uint64_t layersEnd = static_cast<uint64_t>(in_.pos()) + layersLength;
  // Layers are read only when a list is given and PSD_LoadLayers is set; otherwise the section is
  // passed over whole.
  if (layers_ && params_.PSD_LoadLayers) {
    try {
      ReadLayers(layersEnd);
    } catch (const TPxDataError&) {
      // Damaged layer records: the composite still stands on its own.
    }
  }
  // An abort during the layers stops before the composite.
  if (progress_.Aborting()) return;
  in_.seek(layersEnd);

  // When the thumbnail became the bitmap, the composite is not decoded, and Finish, with nothing
  // allocated, leaves it as is.
  if (!thumbnailShown_) ReadComposite();
  Finish();
}

}  // namespace

// Checks the 26 header bytes for the signature and version 1 or 2, and returns the stream to where
// it was even when the read throws.
bool IsPsdFile(TPxStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t b[26];
  bool ok = false;
  try {
    ok = stream.Read(b, sizeof b) == sizeof b && std::memcmp(b, "8BPS", 4) == 0 && (LoadU16BE(b + 4) == 1 || LoadU16BE(b + 4) == 2);
  } catch (...) {
  }
  stream.Seek(pos);
  return ok;
}

void ReadPsdStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress,
                   TPxPsdLayerList* layers) {
  PsdReader(stream, bitmap, params, progress, layers).Read(paramsOnly);
}

TPxPsdLayerList& PsdLoadedLayers() {
  // Kept between loads on the same thread; each layered load replaces it or appends to it, as
  // PSD_ReplaceLayers says.
  static thread_local TPxPsdLayerList layers;
  return layers;
}

}  // namespace px
