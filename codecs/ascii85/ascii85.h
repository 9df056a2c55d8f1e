#pragma once
// ASCII base-85 coding (the ASCII85Decode filter form) as the PostScript writer emits it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace px::ascii85 {

// Characters after which a line is ended: the group that brings a line to this many
// characters or more is followed by CR LF.
inline constexpr size_t kLineLength = 75;

// Appends one block: each group of four bytes as five characters '!'..'u' (four zero
// bytes as 'z'), a short last group of k bytes as k + 1 characters, CR LF after the group
// that brings the line to kLineLength or more, and the end marker "~>" CR LF. Returns the
// number of group characters written (line breaks and the end marker not counted).
size_t EncodeBlock(std::span<const uint8_t> data, std::vector<uint8_t>& out);
// The same into `out`, which must have room for WorstCase(data.size()) bytes; returns the
// bytes written and adds the group characters to `groupChars`.
size_t EncodeBlock(std::span<const uint8_t> data, uint8_t* out, size_t& groupChars);

// The number EncodeBlock returns for `data`, without coding it.
size_t GroupChars(std::span<const uint8_t> data);

// The most bytes EncodeBlock can append for n input bytes.
constexpr size_t WorstCase(size_t n) {
  const size_t chars = (n / 4) * 5 + (n % 4 ? n % 4 + 1 : 0);
  return chars + 2 * (chars / kLineLength + 1) + 4;
}

// Decodes one block up to and including its "~>" marker; white space is skipped. Returns
// false for a character outside the alphabet, a 'z' inside a group, a group above 2^32 - 1,
// a single-character last group or a missing end marker. `consumed` (optional) gets the
// number of text bytes read.
bool DecodeBlock(std::string_view text, std::vector<uint8_t>& out, size_t* consumed = nullptr);

}  // namespace px::ascii85
