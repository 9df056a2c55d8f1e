// JPEG 2000 reader: OpenJPEG decodes, this layer maps colour spaces and components
// onto the bitmap (gray, RGB, YCbCr with our own tables; subsampled components are
// replicated; any precision reduced to its top 8 bits).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/limits.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/jpeg2000/opj_binding.h"

namespace px {

namespace {

constexpr uint32_t kBoxJp2c = 0x6A703263;  // "jp2c"

bool Peek(TPxStream& s, uint8_t* buf, size_t n) {
  const int64_t pos = s.Position();
  bool ok = false;
  try {
    ok = s.Read(buf, n) == n;
  } catch (...) {
  }
  s.Seek(pos);
  return ok;
}

// ---- plausibility of the declared geometry, checked before OpenJPEG allocates ----

struct Geometry {
  uint64_t tiles = 0;
  uint32_t components = 0;
  uint64_t samples = 0;  // over all components
  // From the JP2 header boxes, for the parameters-only path (OpenJPEG leaves the colour
  // space unset and the palette unapplied until the data is decoded).
  uint32_t enumeratedSpace = 0;
  int paletteColumns = 0, paletteBits = 0;
  // Where the code stream ends (its box's end in a JP2 file), and whether it ends there
  // with the end-of-codestream marker: a stream cut short has none.
  uint64_t codeStreamEnd = 0;
  bool complete = false;
};

constexpr uint32_t kBoxJp2h = 0x6A703268, kBoxColr = 0x636F6C72, kBoxPclr = 0x70636C72;

// Walks the boxes from the reader's position up to `end`; returns the start of the jp2c
// payload when found at this level.
int64_t WalkBoxes(TPxReader& in, uint64_t end, Geometry& g, int depth) {
  for (int boxes = 0; static_cast<uint64_t>(in.pos()) + 8 <= end; ++boxes) {
    if (boxes > 4096) throw TPxDataError("too many boxes");
    const uint64_t boxStart = static_cast<uint64_t>(in.pos());
    uint64_t length = in.u32be();
    const uint32_t type = in.u32be();
    uint64_t header = 8;
    if (length == 1) {
      length = uint64_t{in.u32be()} << 32;
      length |= in.u32be();
      header = 16;
    }
    if (type == kBoxJp2c) {
      g.codeStreamEnd = length == 0 ? end : boxStart + length;
      return in.pos();
    }
    if (length == 0) length = end - boxStart;
    if (length < header || length > end - boxStart) throw TPxDataError("bad box");
    if (type == kBoxJp2h && depth == 0) {
      WalkBoxes(in, boxStart + length, g, 1);
    } else if (type == kBoxColr && length >= header + 7) {
      if (in.u8() == 1) {
        in.skip(2);
        g.enumeratedSpace = in.u32be();
      }
    } else if (type == kBoxPclr && length >= header + 4) {
      in.skip(2);
      g.paletteColumns = in.u8();
      g.paletteBits = (in.u8() & 0x7F) + 1;
    }
    in.seek(boxStart + length);
  }
  return -1;
}

// Reads the SIZ marker of the code stream (inside the jp2c box of a JP2 file).
// False when it cannot be found; OpenJPEG then reports what is wrong.
bool ScanGeometry(TPxStream& s, bool jp2, Geometry& g) {
  const int64_t start = s.Position();
  bool ok = false;
  try {
    TPxReader in(s);
    const uint64_t size = static_cast<uint64_t>(in.size());
    g.codeStreamEnd = size;
    int64_t codeStream = start;
    if (jp2) {
      codeStream = WalkBoxes(in, size, g, 0);
      if (codeStream < 0) throw TPxDataError("no code stream");
    }
    // The end marker near the stream's end (some writers add a few bytes after it; a box
    // claiming more than the file holds ends with the file). Coded data never holds the
    // marker: after 0xFF it has bytes below 0x90.
    const uint64_t streamEnd = std::min(g.codeStreamEnd, size);
    const uint64_t from = static_cast<uint64_t>(codeStream);
    const uint64_t tail = streamEnd > from ? std::min<uint64_t>(streamEnd - from, 256) : 0;
    in.seek(streamEnd - tail);
    std::vector<uint8_t> last(static_cast<size_t>(tail));
    in.bytes(last);
    for (size_t i = 0; i + 1 < last.size() && !g.complete; ++i) g.complete = last[i] == 0xFF && last[i + 1] == 0xD9;
    in.seek(static_cast<uint64_t>(codeStream));
    if (in.u16be() != 0xFF4F || in.u16be() != 0xFF51) throw TPxDataError("no SIZ marker");
    in.skip(4);  // Lsiz, Rsiz
    const uint64_t xsiz = in.u32be(), ysiz = in.u32be(), xo = in.u32be(), yo = in.u32be();
    const uint64_t xt = in.u32be(), yt = in.u32be(), xto = in.u32be(), yto = in.u32be();
    const uint32_t csiz = in.u16be();
    if (xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xsiz || yto > ysiz || csiz == 0)
      throw TPxDataError("bad SIZ");
    g.tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
    g.components = csiz;
    g.samples = 0;
    for (uint32_t c = 0; c < csiz; ++c) {
      in.skip(1);
      const uint64_t dx = in.u8(), dy = in.u8();
      if (dx == 0 || dy == 0) throw TPxDataError("bad subsampling");
      const uint64_t w = (xsiz + dx - 1) / dx - (xo + dx - 1) / dx;
      const uint64_t h = (ysiz + dy - 1) / dy - (yo + dy - 1) / dy;
      uint64_t n = 0;
      if (__builtin_mul_overflow(w, h, &n) || __builtin_add_overflow(g.samples, n, &g.samples)) g.samples = UINT64_MAX;
    }
    ok = true;
  } catch (const TPxDataError&) {
  }
  s.Seek(start);
  return ok;
}

// Every tile-component owns at least one packet of at least one byte, so a file cannot
// describe more of them than it has bytes; the samples are held as 32-bit integers and
// may not exceed what the data could expand to.
// OpenJPEG sets up every tile-component while reading the header already.
const char* ImplausibleTiles(const Geometry& g, int64_t available) {
  const uint64_t avail = static_cast<uint64_t>(std::max<int64_t>(available, 0));
  if (g.tiles > (4 * avail + 4096) / g.components) return "the file declares more tiles than it holds";
  return nullptr;
}

const char* ImplausibleSamples(const Geometry& g, int64_t available) {
  const uint64_t bytes = g.samples > (uint64_t{1} << 40) ? UINT64_MAX : g.samples * 4;
  if (bytes > 2 * static_cast<uint64_t>(TPxBitmap::AllocationLimit()))
    return "the image is too large";
  if (!PlausibleAllocation(bytes, available, 8192)) return "the image is larger than the file can hold";
  return nullptr;
}

// ---- colour space and component choice ----

enum class Space { Gray, RGB, YCbCr };

struct Plan {
  Space space = Space::Gray;
  std::array<int, 3> colour{-1, -1, -1};  // component indices (gray uses the first)
  int alpha = -1;
  int bits = 8;
};

int Channels(Space s) { return s == Space::Gray ? 1 : 3; }

// False for colour spaces this reader does not show (CMYK, e-sYCC).
bool MakePlan(const opj_image_t& img, bool forPixels, Plan& plan) {
  std::vector<int> colour, alphas;
  for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) (img.comps[i].alpha ? alphas : colour).push_back(static_cast<int>(i));
  switch (img.color_space) {
    case OPJ_CLRSPC_SRGB: plan.space = Space::RGB; break;
    case OPJ_CLRSPC_GRAY: plan.space = Space::Gray; break;
    case OPJ_CLRSPC_SYCC: plan.space = Space::YCbCr; break;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED:
      // Code streams (and ICC-described files) carry no colour space: go by components.
      plan.space = colour.size() >= 3 ? Space::RGB : Space::Gray;
      break;
    default:
      return false;
  }
  if (forPixels && colour.size() < 3) plan.space = Space::Gray;
  if (colour.empty()) return false;
  const int n = std::min<int>(Channels(plan.space), static_cast<int>(colour.size()));
  for (int i = 0; i < n; ++i) plan.colour[static_cast<size_t>(i)] = colour[static_cast<size_t>(i)];
  if (!alphas.empty()) {
    plan.alpha = alphas.front();
  } else if (colour.size() == static_cast<size_t>(Channels(plan.space)) + 1) {
    // Without a channel definition one extra component is opacity, as we write it.
    plan.alpha = colour.back();
  }
  plan.bits = static_cast<int>(img.comps[plan.colour[0]].prec);
  return true;
}

// ---- YCbCr ----

struct YccTables {
  std::array<int, 256> crR{}, cbB{}, crG{}, cbG{};
  YccTables() {
    const float kCrG = -(0.299f * 1.402f / 0.587f), kCbG = -(0.114f * 1.772f / 0.587f);
    for (int v = 0; v < 256; ++v) {
      const float d = static_cast<float>(v - 128);
      crR[static_cast<size_t>(v)] = static_cast<int>(std::nearbyint(1.402f * d));
      cbB[static_cast<size_t>(v)] = static_cast<int>(std::nearbyint(1.772f * d));
      crG[static_cast<size_t>(v)] = static_cast<int>(std::nearbyint(kCrG * d));
      cbG[static_cast<size_t>(v)] = static_cast<int>(std::nearbyint(kCbG * d));
    }
  }
};

const YccTables& Ycc() {
  static const YccTables tables;
  return tables;
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One component as the pixel loop reads it: sample maps and the reduction to 8 bits.
class ComponentRows {
 public:
  ComponentRows(const opj_image_t& img, int index, int width, int height) : comp_(img.comps[index]) {
    const int64_t dx = comp_.dx, dy = comp_.dy;
    const int64_t cw = comp_.w, ch = comp_.h;
    cols_.resize(static_cast<size_t>(width));
    identity_ = dx == 1 && comp_.x0 == img.x0 && cw >= width;
    for (int x = 0; x < width; ++x)
      cols_[static_cast<size_t>(x)] =
          static_cast<int32_t>(std::clamp<int64_t>((img.x0 + x) / dx - comp_.x0, 0, cw - 1));
    rows_.resize(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
      rows_[static_cast<size_t>(y)] =
          static_cast<int32_t>(std::clamp<int64_t>((img.y0 + y) / dy - comp_.y0, 0, ch - 1));
    const int p = static_cast<int>(comp_.prec);
    // Signed samples are centred first, so that the darkest value reads as 0.
    offset_ = comp_.sgnd ? (int64_t{1} << (p - 1)) : 0;
    mask_ = (uint64_t{1} << p) - 1;
    down_ = p > 8 ? p - 8 : 0;
    up_ = p < 8 ? 8 - p : 0;
    plain8_ = p == 8 && !comp_.sgnd;
  }

  // Row y of the image, one byte per pixel.
  void Fetch(int y, uint8_t* out, int width) const {
    const OPJ_INT32* src = comp_.data + static_cast<size_t>(rows_[static_cast<size_t>(y)]) * comp_.w;
    if (identity_ && plain8_) {
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(src[x]);
    } else if (identity_) {
      for (int x = 0; x < width; ++x) out[x] = Reduce(src[x]);
    } else {
      for (int x = 0; x < width; ++x) out[x] = Reduce(src[cols_[static_cast<size_t>(x)]]);
    }
  }

 private:
  uint8_t Reduce(OPJ_INT32 s) const {
    const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(s) + offset_) & mask_;
    return static_cast<uint8_t>((v >> down_) << up_);
  }

  const opj_image_comp_t& comp_;
  std::vector<int32_t> cols_, rows_;
  bool identity_ = false, plain8_ = false;
  int64_t offset_ = 0;
  uint64_t mask_ = 0xFF;
  int down_ = 0, up_ = 0;
};

void FillFields(TIOParamsVals& params, const Plan& plan, int width, int height) {
  params.BitsPerSample = plan.bits;
  params.SamplesPerPixel = Channels(plan.space);
  params.DpiX = params.DpiY = DefaultDPI;
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
}

bool ValidComponent(const opj_image_comp_t& c) {
  return c.data && c.w > 0 && c.h > 0 && c.dx > 0 && c.dy > 0 && c.prec >= 1 && c.prec <= 31;
}

}  // namespace

bool IsJp2File(TPxStream& stream) {
  uint8_t b[12];
  if (!Peek(stream, b, sizeof b)) return false;
  return LoadU32BE(b) == 12 && LoadU32BE(b + 4) == 0x6A502020 && LoadU32BE(b + 8) == 0x0D0A870A;
}

bool IsJ2kCodeStream(TPxStream& stream) {
  uint8_t b[4];
  if (!Peek(stream, b, sizeof b)) return false;
  return LoadU16BE(b) == 0xFF4F && LoadU16BE(b + 2) == 0xFF51;
}

void ReadJ2000Stream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TPxProgress& progress) {
  const bool jp2 = IsJp2File(stream);
  if (!jp2 && !IsJ2kCodeStream(stream)) {
    progress.Fail("not a JPEG 2000 file");
    return;
  }
  progress.Report(0);
  Geometry geometry;
  const bool scanned = ScanGeometry(stream, jp2, geometry);
  const int64_t available = stream.Remaining();
  if (scanned) {
    if (const char* why = ImplausibleTiles(geometry, available)) {
      progress.Fail(why);
      return;
    }
  }

  j2k::Codec codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec.get()) throw std::bad_alloc();
  j2k::Messages messages;
  messages.Attach(codec.get());
  opj_dparameters_t dparams;
  opj_set_default_decoder_parameters(&dparams);
  if (!opj_setup_decoder(codec.get(), &dparams)) {
    progress.Fail("JPEG 2000 decoder setup failed");
    return;
  }
  // A stream cut short still shows the layers and tiles it holds; it is reported damaged
  // below, as the other readers do.
  opj_decoder_set_strict_mode(codec.get(), OPJ_FALSE);

  // OpenJPEG takes its worker count only before the header is read.
  if (!paramsOnly)
    opj_codec_set_threads(codec.get(), j2k::ThreadsFor(scanned ? geometry.samples : static_cast<uint64_t>(available) * 8));

  j2k::StreamContext context;
  context.stream = &stream;
  context.progress = &progress;
  j2k::Stream source(context, true);
  auto failure = [&](const char* what) {
    std::string reason = what;
    const std::string& detail = !context.ioError.empty() ? context.ioError : messages.error;
    if (!detail.empty()) reason += ": " + detail;
    progress.Fail(reason);
  };

  j2k::Image image;
  if (!opj_read_header(source.get(), codec.get(), image.out()) || !image.get()) {
    failure("cannot read the JPEG 2000 header");
    return;
  }
  const int64_t width64 = static_cast<int64_t>(image->x1) - image->x0;
  const int64_t height64 = static_cast<int64_t>(image->y1) - image->y0;
  if (width64 <= 0 || height64 <= 0 || width64 > INT32_MAX || height64 > INT32_MAX) {
    progress.Fail("JPEG 2000 image size out of range");
    return;
  }
  const int width = static_cast<int>(width64), height = static_cast<int>(height64);
  Plan plan;
  if (!MakePlan(*image.get(), false, plan)) {
    progress.Fail("unsupported JPEG 2000 colour space");
    return;
  }
  if (paramsOnly) {
    if (scanned && geometry.paletteColumns > 0) {
      plan.space = geometry.paletteColumns >= 3 ? Space::RGB : Space::Gray;
      plan.bits = geometry.paletteBits;
    }
    if (scanned && geometry.enumeratedSpace == 18) plan.space = Space::YCbCr;
    FillFields(params, plan, width, height);
    return;
  }
  // The sizes OpenJPEG will allocate for, before it does.
  geometry.samples = 0;
  for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
    const uint64_t n = uint64_t{image->comps[i].w} * image->comps[i].h;
    if (__builtin_add_overflow(geometry.samples, n, &geometry.samples)) geometry.samples = UINT64_MAX;
  }
  if (!DecodeSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height), plan.alpha >= 0 ? 4 : 3)) {
    progress.Fail("image too large");
    return;
  }
  if (const char* why = ImplausibleSamples(geometry, available)) {
    progress.Fail(why);
    return;
  }

  if (!opj_decode(codec.get(), source.get(), image.get())) {
    failure("cannot decode the JPEG 2000 data");
    return;
  }
  opj_end_decompress(codec.get(), source.get());  // a missing end marker is no reason to drop the image
  if (progress.Aborting()) return;

  // Palette expansion and channel definitions can change the components.
  if (!MakePlan(*image.get(), true, plan)) {
    progress.Fail("unsupported JPEG 2000 colour space");
    return;
  }
  FillFields(params, plan, width, height);
  const int channels = Channels(plan.space);
  for (int i = 0; i < channels; ++i)
    if (!ValidComponent(image->comps[plan.colour[static_cast<size_t>(i)]])) {
      progress.Fail("JPEG 2000 component without data");
      return;
    }
  if (plan.alpha >= 0 && !ValidComponent(image->comps[plan.alpha])) plan.alpha = -1;

  const bool bilevel = plan.bits == 1 && plan.space == Space::Gray;
  if (!bitmap.Allocate(width, height, bilevel ? px1g : px24RGB)) {
    progress.Fail("JPEG 2000 image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    return;
  }
  std::vector<ComponentRows> comps;
  for (int i = 0; i < channels; ++i) comps.emplace_back(*image.get(), plan.colour[static_cast<size_t>(i)], width, height);
  std::unique_ptr<ComponentRows> alphaRows;
  if (plan.alpha >= 0) {
    alphaRows = std::make_unique<ComponentRows>(*image.get(), plan.alpha, width, height);
    bitmap.EnsureAlpha();
  }

  const YccTables& ycc = Ycc();
  std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
  uint8_t* c0 = line.data();
  uint8_t* c1 = c0 + width;
  uint8_t* c2 = c1 + width;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    comps[0].Fetch(y, c0, width);
    if (channels == 3) {
      comps[1].Fetch(y, c1, width);
      comps[2].Fetch(y, c2, width);
    }
    if (bilevel) {
      std::memset(row, 0, bitmap.RowLen());
      for (int x = 0; x < width; ++x)
        if (c0[x]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (plan.space == Space::Gray) {
      for (int x = 0; x < width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = c0[x];
    } else if (plan.space == Space::RGB) {
      for (int x = 0; x < width; ++x) {
        row[3 * x] = c2[x];
        row[3 * x + 1] = c1[x];
        row[3 * x + 2] = c0[x];
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const int yy = c0[x], cb = c1[x], cr = c2[x];
        row[3 * x] = Clamp255(yy + ycc.cbB[cb]);
        row[3 * x + 1] = Clamp255(yy + ycc.cbG[cb] + ycc.crG[cr]);
        row[3 * x + 2] = Clamp255(yy + ycc.crR[cr]);
      }
    }
    if (alphaRows) alphaRows->Fetch(y, bitmap.Alpha()->Scanline(y), width);
    progress.ReportPart(y + 1, height);
    if (progress.Aborting()) break;
  }
  if (alphaRows && bitmap.AlphaIsFullyOpaque()) bitmap.RemoveAlpha();
  if (scanned && !geometry.complete && !progress.Aborting())
    progress.Fail("the JPEG 2000 code stream is cut short; the layers and tiles it holds are shown");
}

}  // namespace px
