/*
 * Finds and builds colour transforms between two profiles for a given pair of pixel layouts, and
 * caches them by profile bytes and layouts. FindTransform first tries a matrix-shaper transform.
 * If there is none, it falls back to an lcms2 transform, and for 8-bit grey input it bakes that
 * transform into a 256-entry lookup table. It then marks transforms that keep pixels unchanged as
 * identity so callers can skip them. Transforms are const once shared, and Apply splits an image
 * into row blocks that run on helper threads, each calling ApplyRow on its own rows. The cache has
 * its own mutex, separate from LockProfiles, which guards the engine handles.
 */
#include "codecs/colour/colour_transform.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "codecs/colour/matrix_shaper.h"

namespace px::colour {

// Returns 0 for a layout not listed.
int BytesPerPixel(TPixelLayout layout) {
  switch (layout) {
    case TPixelLayout::Bgr8: return 3;
    case TPixelLayout::Bgra8: case TPixelLayout::Bgra8Premultiplied: case TPixelLayout::Cmyk8Inverted: return 4;
    case TPixelLayout::Gray8: return 1;
    case TPixelLayout::Rgb16: return 6;
    case TPixelLayout::Gray16: return 2;
  }
  return 0;
}

// Every layout that is not grey or CMYK counts as RGB, the Bgra ones included.
TColourSpace SpaceOf(TPixelLayout layout) {
  switch (layout) {
    case TPixelLayout::Gray8: case TPixelLayout::Gray16: return TColourSpace::Gray;
    case TPixelLayout::Cmyk8Inverted: return TColourSpace::Cmyk;
    default: return TColourSpace::Rgb;
  }
}

// Uses one block per half megabyte of work, capped at the number of cores and the number of rows.
// The calling thread runs block 0 and then waits for the helpers. Example: 2000 rows of 3000 bytes
// is 6,000,000 bytes, which gives 11 blocks, or 8 on 8 cores.
void ForEachRowBlock(int rows, size_t bytesPerRow, const std::function<void(int, int)>& fn) {
  if (rows <= 0) return;
  // Below about half a megabyte a thread costs more than it saves.
  constexpr size_t kBytesPerThread = size_t{1} << 19;
  const size_t work = static_cast<size_t>(rows) * bytesPerRow;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int blocks = static_cast<int>(std::clamp<size_t>(work / kBytesPerThread, 1, std::min<size_t>(cores, rows)));
  if (blocks == 1) {
    fn(0, rows);
    return;
  }
  std::vector<std::thread> helpers;
  helpers.reserve(blocks - 1);
  // Computed in 64 bits so rows * i cannot overflow. Example: 10 rows in 3 blocks gives bounds 0,
  // 3, 6 and 10.
  auto bound = [&](int i) { return static_cast<int>(static_cast<int64_t>(rows) * i / blocks); };
  // Captures fn, bound and rows by reference. This holds only because every helper is joined
  // before the function returns.
  for (int i = 1; i < blocks; ++i) helpers.emplace_back([&, i] { fn(bound(i), bound(i + 1)); });
  fn(0, bound(1));
  for (auto& t : helpers) t.join();
}

void TColourTransform::Apply(const uint8_t* in, ptrdiff_t inStride, uint8_t* out, ptrdiff_t outStride, int width,
                             int height) const {
  if (width <= 0 || height <= 0) return;
  // Sized by the wider of the two layouts, so the work estimate counts the larger side.
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(std::max(BytesPerPixel(in_), BytesPerPixel(out_)));
  ForEachRowBlock(height, rowBytes, [&](int first, int last) {
    // The row ranges do not overlap, but ApplyRow is called from several threads at once on the
    // same transform.
    for (int y = first; y < last; ++y) ApplyRow(in + inStride * y, out + outStride * y, width);
  });
}

namespace {

cmsUInt32Number EngineFormat(TPixelLayout layout) {
  switch (layout) {
    case TPixelLayout::Bgr8: return TYPE_BGR_8;
    case TPixelLayout::Bgra8: return TYPE_BGRA_8;
    case TPixelLayout::Bgra8Premultiplied: return TYPE_BGRA_8_PREMUL;
    case TPixelLayout::Gray8: return TYPE_GRAY_8;
    case TPixelLayout::Cmyk8Inverted: return TYPE_CMYK_8_REV;
    case TPixelLayout::Rgb16: return TYPE_RGB_16;
    case TPixelLayout::Gray16: return TYPE_GRAY_16;
  }
  return 0;
}

// Any pair the engine can join, through the engine itself.
class TEngineTransform final : public TColourTransform {
 public:
  TEngineTransform(TPixelLayout in, TPixelLayout out, cmsHTRANSFORM t) : TColourTransform(in, out), t_(t) {}
  ~TEngineTransform() override { cmsDeleteTransform(t_); }
  void ApplyRow(const uint8_t* in, uint8_t* out, int width) const override {
    cmsDoTransform(t_, in, out, static_cast<cmsUInt32Number>(width));
  }

 private:
  cmsHTRANSFORM t_;
};

// One 8-bit channel in: its 256 answers are looked up, not computed.
class TGrayTableTransform final : public TColourTransform {
 public:
  // The table comes from one engine pass over levels 0..255. step_ is the output pixel size, so
  // Bgr8 output gives a 768-byte table.
  TGrayTableTransform(TPixelLayout out, const TColourTransform& engine) : TColourTransform(TPixelLayout::Gray8, out) {
    uint8_t levels[256];
    for (int i = 0; i < 256; ++i) levels[i] = static_cast<uint8_t>(i);
    step_ = BytesPerPixel(out);
    table_.resize(256 * static_cast<size_t>(step_));
    engine.ApplyRow(levels, table_.data(), 256);
  }
  void ApplyRow(const uint8_t* in, uint8_t* out, int width) const override {
    // Backwards, so that a row converted in place is read before it is written.
    for (int x = width - 1; x >= 0; --x) std::copy_n(&table_[in[x] * static_cast<size_t>(step_)], step_, out + x * step_);
  }

 private:
  int step_ = 1;
  std::vector<uint8_t> table_;
};

std::unique_ptr<TColourTransform> MakeEngineTransform(const TColourProfile& from, TPixelLayout in,
                                                      const TColourProfile& to, TPixelLayout out) {
  // The profile lock is held while the engine reads both handles to build the transform.
  auto lock = LockProfiles();
  // The one-pixel memo only pays on flat artwork; photos miss it and pay the compare.
  cmsUInt32Number flags = cmsFLAGS_NOCACHE;
  // Alpha is carried over only for 4-byte RGB input (the Bgra layouts) with 4-byte output. CMYK is
  // also 4 bytes but is excluded by the space test.
  if (BytesPerPixel(in) == 4 && SpaceOf(in) == TColourSpace::Rgb && BytesPerPixel(out) == 4) flags |= cmsFLAGS_COPY_ALPHA;
  cmsHTRANSFORM t = cmsCreateTransform(static_cast<cmsHPROFILE>(from.Handle()), EngineFormat(in),
                                       static_cast<cmsHPROFILE>(to.Handle()), EngineFormat(out), INTENT_PERCEPTUAL, flags);
  // Null when the engine cannot join the two profiles with these formats.
  if (!t) return nullptr;
  return std::make_unique<TEngineTransform>(in, out, t);
}

// Colours the transform should keep: a lattice over the cube and every grey.
bool LeavesPixelsAlone(const TColourTransform& t) {
  // Uses channel values 0, 15, ... 255, which is 18 steps and 5832 colours, plus 256 greys; grey
  // input uses the 256 levels only. Any of the first three channels moving by more than 1 fails
  // the test.
  const int inStep = BytesPerPixel(t.InputLayout()), outStep = BytesPerPixel(t.OutputLayout());
  std::vector<uint8_t> in, out;
  auto add = [&](uint8_t b, uint8_t g, uint8_t r) {
    if (inStep == 1) {
      in.push_back(g);
      return;
    }
    in.insert(in.end(), {b, g, r});
    // Four-byte input pixels get an opaque alpha of 255.
    if (inStep == 4) in.push_back(255);
  };
  if (inStep == 1) {
    for (int v = 0; v < 256; ++v) add(0, static_cast<uint8_t>(v), 0);
  } else {
    for (int b = 0; b < 256; b += 15)
      for (int g = 0; g < 256; g += 15)
        for (int r = 0; r < 256; r += 15) add(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r));
    for (int v = 0; v < 256; ++v) add(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v));
  }
  const int n = static_cast<int>(in.size()) / inStep;
  out.resize(static_cast<size_t>(n) * outStep);
  t.ApplyRow(in.data(), out.data(), n);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < std::min(inStep, 3); ++c)
      if (std::abs(in[i * inStep + c] - out[i * outStep + c]) > 1) return false;
  return true;
}

// Keyed by the full profile bytes, so separately loaded copies of the same profile share one
// transform.
struct TCacheKey {
  std::string from, to;
  TPixelLayout in, out;
  friend bool operator<(const TCacheKey& a, const TCacheKey& b) {
    return std::tie(a.from, a.to, a.in, a.out) < std::tie(b.from, b.to, b.in, b.out);
  }
};

struct TCache {
  std::mutex lock;
  std::map<TCacheKey, std::shared_ptr<const TColourTransform>> entries;
};

TCache& Cache() {
  static TCache cache;
  return cache;
}

// A handful of profile pairs are in use at any time; more than this is a folder of odd
// files walking past, and starting over is cheaper than tracking use.
constexpr size_t kCacheLimit = 32;

}  // namespace

std::shared_ptr<const TColourTransform> FindTransform(const TColourProfile& from, TPixelLayout in,
                                                      const TColourProfile& to, TPixelLayout out) {
  // Null when either profile is missing or a layout's space does not match its profile, for
  // example a grey profile with Bgr8.
  if (!from.IsValid() || !to.IsValid() || from.Space() != SpaceOf(in) || to.Space() != SpaceOf(out)) return nullptr;
  TCacheKey key{from.Key(), to.Key(), in, out};
  TCache& cache = Cache();
  {
    std::lock_guard<std::mutex> g(cache.lock);
    // The lock is released while building. Two threads may then build the same key, and emplace
    // keeps whichever entry arrived first.
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  std::unique_ptr<TColourTransform> t = detail::MakeMatrixShaperTransform(from, in, to, out);
  if (!t) {
    t = MakeEngineTransform(from, in, to, out);
    // For 8-bit grey input the lookup table replaces the engine transform it was built from, which
    // this assignment destroys.
    if (t && in == TPixelLayout::Gray8) t = std::make_unique<TGrayTableTransform>(out, *t);
  }
  if (!t) return nullptr;
  // LeavesPixelsAlone only samples 8-bit RGB and grey. 16-bit and CMYK input therefore counts as
  // identity only when both profiles' bytes are equal.
  const bool eightBit = in != TPixelLayout::Rgb16 && in != TPixelLayout::Gray16 && in != TPixelLayout::Cmyk8Inverted;
  if (in == out && (from.Key() == to.Key() || (eightBit && LeavesPixelsAlone(*t))))
    t->identity_ = true;
  std::shared_ptr<const TColourTransform> shared = std::move(t);
  std::lock_guard<std::mutex> g(cache.lock);
  // Once 32 entries are held, the whole cache is dropped. Transforms already handed out stay alive
  // through their shared pointers.
  if (cache.entries.size() >= kCacheLimit) cache.entries.clear();
  return cache.entries.emplace(std::move(key), shared).first->second;
}

// Holders of cached transforms keep them. Later lookups build new ones.
void ClearTransformCache() {
  TCache& cache = Cache();
  std::lock_guard<std::mutex> g(cache.lock);
  cache.entries.clear();
}

}  // namespace px::colour
