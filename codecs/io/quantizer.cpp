/*
 * Builds a palette of at most maxColors entries from any bitmap and maps BGR pixels to palette
 * indices. The constructor scans rows through RowToBgr and picks one of three modes, which Index
 * and MapRow branch on later. The modes are a 256-level gray ramp, an exact palette of the image's
 * own colours found through a small open-addressed hash table, and a median cut over a 15-bit
 * histogram whose boxes are averaged into colours. Colours with no exact entry fall back to a
 * weighted nearest-colour search. The median-cut mode memoises that search per histogram cell in a
 * mutable cache.
 */
#include "codecs/io/quantizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/io/pixel_convert.h"

namespace px {

namespace {

// Packs a colour as the 24-bit value 0xRRGGBB, so 0xFFFFFFFF can never be a key.
inline uint32_t Key(TRGB c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b; }
inline TRGB FromKey(uint32_t k) { return RGBColor(static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)); }
// Keeps the top five bits of each channel as a 15-bit cell index with red highest; (200, 100, 50)
// gives 25 << 10 | 12 << 5 | 6.
inline int Key15(TRGB c) { return (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3); }

// Open-addressed set of colour keys (stored as key + 1, 0 = free); at most 257 keys.
constexpr size_t kSlots = 1024;
// The slot holding `key`, or the free slot where it belongs.
size_t FindSlot(const std::vector<uint32_t>& slots, uint32_t key) {
  // The top ten bits of the 32-bit product give a start slot in 0..1023, and linear probing wraps
  // within kSlots. With at most 257 keys in 1024 slots a free slot always exists, so the probe
  // ends.
  size_t s = (key * 0x9E3779B1u) >> 22;
  while (slots[s] != 0 && slots[s] != key + 1) s = (s + 1) & (kSlots - 1);
  return s;
}
// Inserts; returns true when the key was new.
bool InsertKey(std::vector<uint32_t>& slots, uint32_t key) {
  const size_t s = FindSlot(slots, key);
  // Keys are stored as key + 1 so that black, key 0, can be told apart from a free slot.
  if (slots[s] != 0) return false;
  slots[s] = key + 1;
  return true;
}

// A box of the 5-bit-per-channel histogram for median cut.
struct Box {
  int lo[3], hi[3];
  // Bounds are inclusive 5-bit cell coordinates per channel, and count is the number of pixels
  // inside.
  uint64_t count = 0;
};

}  // namespace

TPxQuantizer::~TPxQuantizer() = default;

TPxQuantizer::TPxQuantizer(const TPxBitmap& source, int maxColors) {
  // Requests outside 1..256 are clamped, so 0 acts as 1 and 1000 acts as 256.
  maxColors = std::clamp(maxColors, 1, 256);
  const int w = source.Width(), h = source.Height();
  std::vector<uint8_t> bgr(static_cast<size_t>(std::max(w, 0)) * 3);

  // First pass: distinct colours (counting stops past maxColors) and whether all are gray.
  std::vector<uint32_t> slots(kSlots, 0);
  int distinct = 0;
  bool tooMany = false, allGray = true;
  uint32_t lastKey = 0xFFFFFFFF;
  // Scanning stops once the image is known to be non-gray and to exceed maxColors, because neither
  // flag can change back.
  for (int y = 0; y < h && (allGray || !tooMany); ++y) {
    RowToBgr(source, y, bgr.data());
    for (int x = 0; x < w; ++x) {
      const TRGB c{bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]};
      if (allGray && (c.r != c.g || c.g != c.b)) allGray = false;
      // A run of one colour skips the hash. lastKey starts outside the key range, so the first
      // pixel is always inserted.
      if (!tooMany && Key(c) != lastKey) {
        lastKey = Key(c);
        // Insertion stops once distinct passes maxColors, so the table holds at most maxColors + 1
        // keys.
        if (InsertKey(slots, lastKey) && ++distinct > maxColors) tooMany = true;
      }
    }
  }

  // An image with no pixels never takes the gray path, even though allGray stays true.
  if (allGray && maxColors == 256 && w > 0 && h > 0) {
    gray_ = true;
    palette_.resize(256);
    for (int i = 0; i < 256; ++i) palette_[static_cast<size_t>(i)] = RGBColor(uint8_t(i), uint8_t(i), uint8_t(i));
    return;
  }
  if (!tooMany) {
    exact_ = true;
    // Slots hold key + 1. Collecting and sorting them makes the palette order depend only on the
    // set of colours.
    for (uint32_t s : slots)
      if (s) exactKeys_.push_back(s - 1);
    std::sort(exactKeys_.begin(), exactKeys_.end());
    for (uint32_t k : exactKeys_) palette_.push_back(FromKey(k));
    // An image with no pixels still gets one palette entry, so index 0 stays valid.
    if (palette_.empty()) palette_.push_back(TRGB{});
    // Index lookup by hashing instead of a search per pixel.
    exactSlots_.assign(kSlots, 0);
    exactSlotIndex_.assign(kSlots, 0);
    for (size_t i = 0; i < exactKeys_.size(); ++i) {
      const size_t s = FindSlot(exactSlots_, exactKeys_[i]);
      exactSlots_[s] = exactKeys_[i] + 1;
      // An exact palette has at most 256 entries, so every index fits in a byte.
      exactSlotIndex_[s] = static_cast<uint8_t>(i);
    }
    return;
  }

  // Second pass: the 15-bit histogram with the colour sums of each cell.
  std::vector<uint32_t> hist(32768, 0);
  std::array<uint64_t, 3> zero{};
  // Per-cell channel sums let each final colour be the true mean of its pixels rather than a cell
  // centre.
  std::vector<std::array<uint64_t, 3>> sums(32768, zero);
  for (int y = 0; y < h; ++y) {
    RowToBgr(source, y, bgr.data());
    for (int x = 0; x < w; ++x) {
      const TRGB c{bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]};
      const int k = Key15(c);
      ++hist[static_cast<size_t>(k)];
      sums[static_cast<size_t>(k)][0] += c.r;
      sums[static_cast<size_t>(k)][1] += c.g;
      sums[static_cast<size_t>(k)][2] += c.b;
    }
  }

  // Median cut over the histogram: split the box with the most pixels times its
  // longest side, at the median of that side.
  std::vector<Box> boxes;
  Box all;
  for (int i = 0; i < 3; ++i) {
    all.lo[i] = 0;
    all.hi[i] = 31;
  }
  // Tightens a box to the cells that hold pixels and recounts them; an empty box keeps its bounds
  // with count 0.
  auto shrink = [&](Box& b) {
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    uint64_t n = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const uint32_t c = hist[static_cast<size_t>(r << 10 | g << 5 | bl)];
          if (!c) continue;
          n += c;
          lo[0] = std::min(lo[0], r); hi[0] = std::max(hi[0], r);
          lo[1] = std::min(lo[1], g); hi[1] = std::max(hi[1], g);
          lo[2] = std::min(lo[2], bl); hi[2] = std::max(hi[2], bl);
        }
    b.count = n;
    if (n) {
      std::copy(lo, lo + 3, b.lo);
      std::copy(hi, hi + 3, b.hi);
    }
  };
  shrink(all);
  boxes.push_back(all);
  while (static_cast<int>(boxes.size()) < maxColors) {
    int best = -1;
    uint64_t bestScore = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      const int side = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
      if (side == 0) continue;
      // Boxes only one cell wide on every axis are skipped. For the rest, 1000 pixels over side 7
      // (score 7000) beat 2000 pixels over side 3 (score 6000).
      const uint64_t score = b.count * static_cast<uint64_t>(side);
      if (score > bestScore) {
        bestScore = score;
        best = static_cast<int>(i);
      }
    }
    // When no box can be split, the palette ends with fewer than maxColors colours.
    if (best < 0) break;
    Box b = boxes[static_cast<size_t>(best)];
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (b.hi[i] - b.lo[i] > b.hi[axis] - b.lo[axis]) axis = i;
    // Median along the axis.
    std::vector<uint64_t> plane(32, 0);
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const int v[3] = {r, g, bl};
          plane[static_cast<size_t>(v[axis])] += hist[static_cast<size_t>(r << 10 | g << 5 | bl)];
        }
    uint64_t acc = 0;
    int cut = b.lo[axis];
    // The cut is the first plane where the running count reaches half the box, and the loop stops
    // before hi so the upper range is never empty. For planes 0..3 holding 1, 1, 1, 5 pixels, cut
    // is 2 and the halves are 0..2 and 3..3.
    for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
      acc += plane[static_cast<size_t>(v)];
      cut = v;
      if (acc * 2 >= b.count) break;
    }
    Box a = b, c = b;
    a.hi[axis] = cut;
    c.lo[axis] = cut + 1;
    shrink(a);
    shrink(c);
    // The lower half replaces the split box in place, and the upper half is appended.
    boxes[static_cast<size_t>(best)] = a;
    if (c.count) boxes.push_back(c);
    if (!a.count) boxes.erase(boxes.begin() + best);
  }
  for (const Box& b : boxes) {
    uint64_t n = 0, s[3] = {0, 0, 0};
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const size_t k = static_cast<size_t>(r << 10 | g << 5 | bl);
          n += hist[k];
          for (int i = 0; i < 3; ++i) s[i] += sums[k][static_cast<size_t>(i)];
        }
    if (!n) continue;
    // Each colour is the integer mean of all pixels in the box, channel by channel.
    palette_.push_back(RGBColor(static_cast<uint8_t>(s[0] / n), static_cast<uint8_t>(s[1] / n), static_cast<uint8_t>(s[2] / n)));
  }
  std::sort(palette_.begin(), palette_.end(), [](TRGB a, TRGB b) { return Key(a) < Key(b); });
  // Sorting by key and then unique removes boxes that averaged to the same colour.
  palette_.erase(std::unique(palette_.begin(), palette_.end()), palette_.end());
  if (palette_.empty()) palette_.push_back(TRGB{});
  // The cache starts empty (-1) so that Index fills it against this final palette.
  cache_.assign(32768, -1);
}

int TPxQuantizer::Nearest(TRGB c) const {
  int best = 0;
  int bestDist = 1 << 30;
  for (size_t i = 0; i < palette_.size(); ++i) {
    const TRGB p = palette_[i];
    const int dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
    // Squared distance weighted 3, 4, 2 for red, green, blue. Its maximum, 9 * 255^2, stays far
    // below the starting bestDist, and ties keep the lower index.
    const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (d < bestDist) {
      bestDist = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

int TPxQuantizer::ExactIndex(uint32_t key) const {
  const size_t s = FindSlot(exactSlots_, key);
  return exactSlots_[s] != 0 ? exactSlotIndex_[s] : -1;
}

int TPxQuantizer::Index(TRGB c) const {
  // In gray mode a gray's index is its own level; any other colour searches the ramp.
  if (gray_ && c.r == c.g && c.g == c.b) return c.r;
  if (exact_) {
    const int i = ExactIndex(Key(c));
    // Colours absent from the source image fall back to the nearest palette entry.
    return i >= 0 ? i : Nearest(c);
  }
  if (gray_) return Nearest(c);
  if (cache_.empty()) cache_.assign(32768, -1);
  // The cache is keyed by 15-bit cell, so all colours in one cell share one index, computed once.
  int16_t& slot = cache_[static_cast<size_t>(Key15(c))];
  if (slot < 0) {
    // Cache by the cell's centre so one colour cell maps the same everywhere.
    const TRGB centre = RGBColor(static_cast<uint8_t>((c.r & 0xF8) | 4), static_cast<uint8_t>((c.g & 0xF8) | 4),
                                 static_cast<uint8_t>((c.b & 0xF8) | 4));
    // The centre sets the three low bits of each channel to 4; a red of 200 gives cell start 200
    // and centre 204.
    slot = static_cast<int16_t>(Nearest(centre));
  }
  return slot;
}

// bgr holds width pixels as blue, green, red bytes, as RowToBgr produces them, and indices
// receives width bytes.
void TPxQuantizer::MapRow(const uint8_t* bgr, int width, uint8_t* indices) const {
  if (exact_) {
    // Runs of one colour are common; remember the last lookup.
    uint32_t lastKey = 0xFFFFFFFF;
    uint8_t lastIndex = 0;
    for (int x = 0; x < width; ++x) {
      const TRGB c{bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]};
      const uint32_t k = Key(c);
      if (k != lastKey) {
        lastKey = k;
        const int i = ExactIndex(k);
        // A colour can miss the exact table when the mapped image is not the source.
        lastIndex = static_cast<uint8_t>(i >= 0 ? i : Nearest(c));
      }
      indices[x] = lastIndex;
    }
    return;
  }
  for (int x = 0; x < width; ++x) indices[x] = static_cast<uint8_t>(Index(TRGB{bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]}));
}

void TPxQuantizer::MapBitmap(const TPxBitmap& bitmap, std::vector<uint8_t>& indices) const {
  const int w = bitmap.Width();
  // indices is row-major, and row y starts at y * width.
  indices.resize(static_cast<size_t>(w) * static_cast<size_t>(bitmap.Height()));
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
  for (int y = 0; y < bitmap.Height(); ++y) {
    RowToBgr(bitmap, y, bgr.data());
    MapRow(bgr.data(), w, indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w));
  }
}

}  // namespace px
