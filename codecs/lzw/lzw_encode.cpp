// LZW encoding: the classic open-addressed string table (5003 slots, double hashing),
// shared by GIF and TIFF through the flavour's bit order and width rule.

#include <algorithm>
#include <array>

#include "codecs/io/lzw_hooks.h"
#include "codecs/lzw/lzw.h"

namespace px {

namespace {

constexpr int kMaxWidth = 12;
constexpr uint32_t kTableSize = 1u << kMaxWidth;
constexpr int kHashSize = 5003;  // prime, about 80% full at 4096 entries
// Slot = (byte << 4) ^ prefix. With a byte below 256 and a prefix below 4096, the slot stays below
// 4096, inside the 5003-slot table.
constexpr int kHashShift = 4;

// Packs codes from the least significant bit. Each code goes above the count_ pending bits, and
// whole bytes leave from the bottom.
class LsbCodeWriter {
 public:
  explicit LsbCodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t code, int width) {
    bits_ |= static_cast<uint64_t>(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  // Pads the final partial byte with zero high bits.
  void Flush() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Packs codes from the most significant bit. New code bits enter at the bottom, and bytes leave
// from the top of the count_ pending bits.
class MsbCodeWriter {
 public:
  explicit MsbCodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t code, int width) {
    bits_ = bits_ << width | code;
    count_ += width;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(bits_ >> count_));
    }
  }
  void Flush() {
    // Moves the leftover bits to the top of the last byte, with zeros below.
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_ << (8 - count_)));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

template <class Writer>
void Encode(std::span<const uint8_t> data, const TPxLzwFlavor& flavor, std::vector<uint8_t>& out) {
  // Clamps the literal width to 2..8 because the input is bytes. TIFF uses 8, giving clear code
  // 256 and end code 257.
  const int minCodeSize = std::clamp(flavor.minCodeSize, 2, 8);
  const uint32_t clear = 1u << minCodeSize;
  const uint32_t endCode = clear + 1;
  const uint32_t mask = clear - 1;
  const uint32_t early = flavor.earlyChange ? 1 : 0;
  // Early-change decoders would need a 13-bit code at entry 4095, so their table stops
  // two entries sooner.
  const uint32_t limit = kTableSize - 2 * early;

  std::array<int32_t, kHashSize> keys;  // (byte << 12) + prefix code, -1 when free
  std::array<uint16_t, kHashSize> codes;
  keys.fill(-1);

  // Reserves a rough estimate of half the input size, plus room for the clear and end codes.
  out.reserve(out.size() + data.size() / 2 + 16);
  Writer writer(out);
  int width = minCodeSize + 1;
  uint32_t next = clear + 2;
  writer.Put(clear, width);
  if (data.empty()) {
    writer.Put(endCode, width);
    writer.Flush();
    return;
  }

  // prefix is the code of the longest string matched so far. Each step looks up prefix plus the
  // next byte.
  uint32_t prefix = data[0] & mask;
  for (size_t i = 1; i < data.size(); ++i) {
    const uint32_t c = data[i] & mask;
    const int32_t key = static_cast<int32_t>(c << kMaxWidth | prefix);
    int slot = static_cast<int>(c << kHashShift ^ prefix);
    bool found = keys[slot] == key;
    if (!found && keys[slot] >= 0) {
      // Double hashing: collisions probe backward by 5003 minus the slot, wrapping at zero. Slot 0
      // uses a step of 1 so the probe still moves.
      const int step = slot == 0 ? 1 : kHashSize - slot;
      do {
        slot -= step;
        if (slot < 0) slot += kHashSize;
        found = keys[slot] == key;
      } while (!found && keys[slot] >= 0);
    }
    if (found) {
      prefix = codes[slot];
      continue;
    }
    // On a miss, emits the prefix, adds prefix plus byte as a new code, and starts again from the
    // byte alone.
    writer.Put(prefix, width);
    prefix = c;
    keys[slot] = key;
    codes[slot] = static_cast<uint16_t>(next++);
    // When the table is full, clear is sent at the current width, and width and codes restart.
    if (next == limit) {
      writer.Put(clear, width);
      keys.fill(-1);
      width = minCodeSize + 1;
      next = clear + 2;
    } else if (next + early > (1u << width)) {
      ++width;
    }
  }
  writer.Put(prefix, width);
  // Reading that last code makes the decoder add one more entry, which may widen the end code.
  if (next + early >= (1u << width) && width < kMaxWidth) ++width;
  writer.Put(endCode, width);
  writer.Flush();
}

}  // namespace

void LzwEncode(std::span<const uint8_t> data, const TPxLzwFlavor& flavor, std::vector<uint8_t>& out) {
  if (flavor.msbFirst) Encode<MsbCodeWriter>(data, flavor, out);
  else Encode<LsbCodeWriter>(data, flavor, out);
}

void GifLzwEncode(std::span<const uint8_t> indices, int minCodeSize, std::vector<uint8_t>& out) {
  LzwEncode(indices, GifLzwFlavor(minCodeSize), out);
}

void TiffLzwEncode(std::span<const uint8_t> data, std::vector<uint8_t>& out) { LzwEncode(data, kTiffLzwFlavor, out); }

// Replaces the four shared hook slots with this module's GIF and TIFF coders.
void InstallLzwHooks() {
  TPxLzwHooks& hooks = DefaultLzwHooks();
  hooks.gifDecoder = GifLzwDecode;
  hooks.gifEncoder = GifLzwEncode;
  hooks.tiffDecoder = TiffLzwDecode;
  hooks.tiffEncoder = TiffLzwEncode;
}

}  // namespace px
