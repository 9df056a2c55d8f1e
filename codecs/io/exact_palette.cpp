/*
 * Builds an exact palette of at most maxEntries distinct (alpha, colour) pairs for any bitmap,
 * failing with nullopt when there are more. Rows are converted with RowToBgr and each pixel gets
 * the index of its pair in the order met. The pairs are then numbered to fit a preferred palette,
 * the bitmap's own for px8p, or otherwise with non-opaque pairs first, and the indices are
 * renumbered to match. The TPxExactPalette queries read the resulting colors and alpha.
 */
#include "codecs/io/exact_palette.h"

#include <algorithm>
#include <array>

#include "codecs/io/pixel_convert.h"

namespace px {

namespace {

// Open-addressed table of (alpha, colour) keys, stored as key + 1 (0 = free); at most 256
// keys, so it never fills beyond an eighth.
constexpr size_t kSlots = 2048;

struct KeyTable {
  std::vector<uint64_t> keys = std::vector<uint64_t>(kSlots, 0);
  std::vector<uint8_t> index = std::vector<uint8_t>(kSlots, 0);

  size_t Slot(uint32_t key) const {
    // The product wraps at 32 bits and its top 11 bits give a start slot in 0..2047; probing steps
    // linearly with wraparound and returns the key's slot or the first free one.
    size_t s = (key * 0x9E3779B1u) >> 21;
    while (keys[s] != 0 && keys[s] != uint64_t{key} + 1) s = (s + 1) & (kSlots - 1);
    return s;
  }
};

// Alpha sits in the top byte, so masking with 0xFFFFFF leaves the colour, and ColorKey makes
// colour-only keys with alpha 0.
constexpr uint32_t MakeKey(uint8_t alpha, uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t{alpha} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}
inline TRGB ColorOf(uint32_t key) {
  return RGBColor(static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key));
}
inline uint32_t ColorKey(TRGB c) { return MakeKey(0, c.r, c.g, c.b); }

// Entry of `preferred` for each pair, -1 when the pairs do not fit that palette. An entry
// serves one alpha value; duplicate colours in the palette serve further ones.
std::vector<int> MapToPreferred(const std::vector<uint32_t>& pairs, std::span<const TRGB> preferred) {
  std::vector<int> assigned(preferred.size(), -1);  // alpha an entry serves
  std::vector<int> map(pairs.size(), -1);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const uint32_t colour = pairs[i] & 0xFFFFFF;
    const int alpha = static_cast<int>(pairs[i] >> 24);
    int free = -1;
    for (size_t e = 0; e < preferred.size() && map[i] < 0; ++e) {
      if (ColorKey(preferred[e]) != colour) continue;
      if (assigned[e] == alpha) map[i] = static_cast<int>(e);
      else if (assigned[e] < 0 && free < 0) free = static_cast<int>(e);
    }
    if (map[i] < 0) {
      // An empty result means failure; pairs is never empty here, since the bitmap is not.
      if (free < 0) return {};
      assigned[static_cast<size_t>(free)] = alpha;
      map[i] = free;
    }
  }
  return map;
}

}  // namespace

bool TPxExactPalette::HasTransparency() const {
  return std::any_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a != 255; });
}

// Trailing opaque entries are cut off: alpha 0, 255, 128, 255 gives 3.
int TPxExactPalette::TransparentPrefix() const {
  int n = Count();
  while (n > 0 && alpha[static_cast<size_t>(n - 1)] == 255) --n;
  return n;
}

// Ignores alpha, so one colour at two alphas counts once.
int TPxExactPalette::DistinctColors() const {
  std::vector<uint32_t> keys;
  for (TRGB c : colors) keys.push_back(ColorKey(c));
  std::sort(keys.begin(), keys.end());
  return static_cast<int>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// Tries depths in the caller's order: five entries with 1, 2, 4, 8 give 4; 0 when none fits.
int TPxExactPalette::SmallestDepth(std::initializer_list<int> depths) const {
  for (int d : depths)
    if (Count() <= (1 << d)) return d;
  return 0;
}

// Every entry must be opaque and pure black or white; an empty palette passes.
bool TPxExactPalette::IsBlackAndWhite() const {
  for (int i = 0; i < Count(); ++i) {
    const TRGB c = colors[static_cast<size_t>(i)];
    if (alpha[static_cast<size_t>(i)] != 255) return false;
    if (c != RGBColor(0, 0, 0) && c != RGBColor(255, 255, 255)) return false;
  }
  return true;
}

std::optional<TPxExactPalette> ExactPalette(const TPxBitmap& bitmap, std::span<const TRGB> preferred,
                                            const TPxExactPaletteOptions& options) {
  if (bitmap.IsEmpty()) return std::nullopt;
  const int w = bitmap.Width(), h = bitmap.Height();
  // At most 256 entries keeps every index within a byte.
  const size_t maxEntries = static_cast<size_t>(std::clamp(options.maxEntries, 1, 256));
  const TPxBitmap* alphaPlane = !options.ignoreAlpha && bitmap.HasAlpha() ? bitmap.Alpha() : nullptr;

  // An indexed bitmap's own palette is preferred, so its numbering survives when the pairs fit it.
  if (bitmap.PixelFormat() == px8p)
    preferred = std::span<const TRGB>(bitmap.Palette().data(), static_cast<size_t>(bitmap.PaletteCount()));
  TPxExactPalette out;
  out.width = w;
  out.height = h;
  out.indices.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::vector<uint32_t> pairs;  // in the order met
  KeyTable table;
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
  bool haveMerged = false;
  uint32_t mergedKey = 0;
  // Caching the last key lets runs of equal pixels skip the table lookup.
  bool haveLast = false;
  uint32_t lastKey = 0;
  uint8_t lastIndex = 0;
  for (int y = 0; y < h; ++y) {
    RowToBgr(bitmap, y, bgr.data());
    const uint8_t* a = alphaPlane ? alphaPlane->Scanline(y) : nullptr;
    uint8_t* dst = out.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &bgr[3 * static_cast<size_t>(x)];
      const uint8_t av = a ? a[x] : 255;
      uint32_t key;
      // Every non-opaque pixel, whatever its alpha, shares one key with alpha 0.
      if (av != 255 && options.mergeTransparent) {
        // The first such pixel gives the shared entry its colour.
        if (!haveMerged) mergedKey = MakeKey(0, p[2], p[1], p[0]);
        haveMerged = true;
        key = mergedKey;
      } else {
        key = MakeKey(av, p[2], p[1], p[0]);
      }
      if (!haveLast || key != lastKey) {
        const size_t s = table.Slot(key);
        if (table.keys[s] == 0) {
          // A single pair beyond the limit fails the whole call.
          if (pairs.size() == maxEntries) return std::nullopt;
          table.keys[s] = uint64_t{key} + 1;
          table.index[s] = static_cast<uint8_t>(pairs.size());
          pairs.push_back(key);
        }
        haveLast = true;
        lastKey = key;
        lastIndex = table.index[s];
      }
      dst[x] = lastIndex;
    }
  }

  // Final entry of each pair: the preferred palette's, or transparent ones first.
  std::vector<int> map = preferred.empty() ? std::vector<int>{}
                                           : MapToPreferred(pairs, preferred.first(std::min<size_t>(preferred.size(), 256)));
  if (!map.empty()) {
    // Entries up to the highest used are kept; unused ones in that range stay opaque with the
    // preferred colour.
    const int used = *std::max_element(map.begin(), map.end()) + 1;
    out.colors.assign(preferred.begin(), preferred.begin() + used);
    out.alpha.assign(static_cast<size_t>(used), 255);
    for (size_t i = 0; i < pairs.size(); ++i) out.alpha[static_cast<size_t>(map[i])] = static_cast<uint8_t>(pairs[i] >> 24);
  } else {
    map.assign(pairs.size(), 0);
    int next = 0;
    // Pass 0 numbers non-opaque pairs, pass 1 opaque ones, each in the order met: opaque A,
    // transparent B, opaque C give 1, 0, 2.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < pairs.size(); ++i)
        if (((pairs[i] >> 24) != 255) == (pass == 0)) map[i] = next++;
    out.colors.resize(pairs.size());
    out.alpha.resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      out.colors[static_cast<size_t>(map[i])] = ColorOf(pairs[i]);
      out.alpha[static_cast<size_t>(map[i])] = static_cast<uint8_t>(pairs[i] >> 24);
    }
  }
  // Indices are rewritten only when some pair changed its number.
  bool identity = true;
  for (size_t i = 0; i < map.size() && identity; ++i) identity = map[i] == static_cast<int>(i);
  if (!identity) {
    std::array<uint8_t, 256> remap{};
    for (size_t i = 0; i < map.size(); ++i) remap[i] = static_cast<uint8_t>(map[i]);
    for (uint8_t& v : out.indices) v = remap[v];
  }
  return out;
}

}  // namespace px
