/*
 * Encodes and decodes ASCII85 blocks. The encoder packs each four-byte group big-endian into a
 * 32-bit value and writes it as base-85 digits. GroupChars predicts the encoder's character count
 * without writing anything. The vector overload grows its buffer by WorstCase, calls the
 * raw-pointer encoder, and then shrinks the vector to the bytes actually written. The decoder
 * accumulates digits until five are collected or the end marker is reached.
 */
#include "codecs/ascii85/ascii85.h"

#include <algorithm>

namespace px::ascii85 {

size_t EncodeBlock(std::span<const uint8_t> data, uint8_t* out, size_t& groupChars) {
  uint8_t* p = out;
  size_t lineChars = 0;
  const uint8_t* in = data.data();
  const size_t n = data.size();
  for (size_t i = 0; i < n; i += 4) {
    const size_t k = n - i < 4 ? n - i : 4;
    uint32_t value = 0;
    // A short last group is zero-padded on the right. For example, bytes 41 42 give the value
    // 0x41420000, and only k + 1 = 3 of its five digits are written.
    for (size_t j = 0; j < 4; ++j) value = value << 8 | (j < k ? in[i + j] : 0u);
    size_t written;
    // 'z' is used only for a full group of zeros. A short group of zero bytes still writes k + 1
    // '!' characters.
    if (k == 4 && value == 0) {
      *p++ = 'z';
      written = 1;
    } else {
      uint8_t digits[5];
      // Digits are filled from the least significant, at index 4, upward, so digits[0] is the most
      // significant and is written first.
      for (int j = 4; j >= 0; --j) {
        digits[j] = static_cast<uint8_t>(value % 85 + 33);
        value /= 85;
      }
      for (size_t j = 0; j <= k; ++j) p[j] = digits[j];
      p += k + 1;
      written = k + 1;
    }
    groupChars += written;
    lineChars += written;
    // lineChars is local, so each block starts with a fresh line count.
    if (lineChars >= kLineLength) {
      p[0] = '\r';
      p[1] = '\n';
      p += 2;
      lineChars = 0;
    }
  }
  p[0] = '~';
  p[1] = '>';
  p[2] = '\r';
  p[3] = '\n';
  return static_cast<size_t>(p + 4 - out);
}

size_t EncodeBlock(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  const size_t base = out.size(), most = WorstCase(data.size());
  // Reserving at least double the current capacity keeps repeated appends to one vector amortized
  // linear.
  if (out.capacity() < base + most) out.reserve(std::max(base + most, out.capacity() * 2));  // geometric growth
  out.resize(base + most);
  size_t groupChars = 0;
  out.resize(base + EncodeBlock(data, out.data() + base, groupChars));
  return groupChars;
}

size_t GroupChars(std::span<const uint8_t> data) {
  const size_t n = data.size(), full = n / 4;
  // A partial last group of n % 4 bytes takes n % 4 + 1 characters. For example, 9 bytes give two
  // full groups plus 2 characters, and the two full groups add 1 or 5 each.
  size_t chars = n % 4 ? n % 4 + 1 : 0;
  for (size_t i = 0; i < full; ++i) {
    const bool zero = (data[4 * i] | data[4 * i + 1] | data[4 * i + 2] | data[4 * i + 3]) == 0;
    chars += zero ? 1 : 5;
  }
  return chars;
}

bool DecodeBlock(std::string_view text, std::vector<uint8_t>& out, size_t* consumed) {
  uint64_t value = 0;
  int count = 0;
  auto flush = [&](int bytes) {
    for (int j = 0; j < bytes; ++j) out.push_back(static_cast<uint8_t>(value >> (24 - 8 * j)));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') continue;
    if (c == '~') {
      // A last group of a single character cannot carry even one byte, so it is rejected.
      if (i + 1 >= text.size() || text[i + 1] != '>' || count == 1) return false;
      if (count > 0) {
        // Padding the missing digits with 'u' (84) and keeping count - 1 bytes reverses the
        // encoder's right padding. For example, three digits yield two bytes.
        for (int j = count; j < 5; ++j) value = value * 85 + 84;
        if (value > 0xFFFFFFFFu) return false;
        flush(count - 1);
      }
      if (consumed) *consumed = i + 2;
      return true;
    }
    if (c == 'z') {
      if (count != 0) return false;
      flush(4);  // value is 0
      continue;
    }
    if (c < '!' || c > 'u') return false;
    value = value * 85 + (c - '!');
    if (++count == 5) {
      if (value > 0xFFFFFFFFu) return false;
      flush(4);
      value = 0;
      count = 0;
    }
  }
  // The text ended before any "~>" marker was found.
  return false;
}

}  // namespace px::ascii85
