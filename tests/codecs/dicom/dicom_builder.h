/*
 * Builds small DICOM files in memory, one element per call, appended to a byte buffer in call
 * order with nothing reordered. When a preamble is requested, the constructor writes 128 zero
 * bytes, the "DICM" marker and a meta group whose transfer syntax is the one given. Header writes
 * the tag, VR and length for the chosen encoding; group 2 is always written as explicit little
 * endian, and every other group follows the syntax. Element, Text and US add padded values on top
 * of Header; Image writes the image description; NativePixels or EncapsulatedPixels then adds the
 * pixel data. Bytes returns a copy of the buffer, so a builder can still be extended afterwards.
 */
#pragma once
// Builds small DICOM files for the tests: meta group (explicit VR little endian), then
// the data set in the chosen encoding.

#include <cstdint>
#include <string>
#include <vector>

namespace px::test {

// These strings are compared by content in the constructor. Any other syntax string leaves the
// data set written as explicit little endian.
inline constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
inline constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
inline constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";

class DicomBuilder {
 public:
  // The flags are set before the meta group is written, but Header and Word ignore them for group
  // 2. With the preamble turned off, there is no meta group at all and the buffer starts with the
  // data set itself.
  explicit DicomBuilder(std::string syntax = kExplicitLE, bool preamble = true) : syntax_(std::move(syntax)) {
    big_ = syntax_ == kExplicitBE;
    implicit_ = syntax_ == kImplicitLE;
    if (preamble) {
      out_.assign(128, 0);
      out_.insert(out_.end(), {'D', 'I', 'C', 'M'});
      Element(0x0002, 0x0001, "OB", {0, 1});
      Text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
      Text(0x0002, 0x0003, "UI", "1.2.3.4.5.6.7");
      // The syntax given to the constructor is recorded as the meta group's transfer syntax.
      Text(0x0002, 0x0010, "UI", syntax_);
      Text(0x0002, 0x0012, "UI", "1.2.3.4.5");
    }
  }

  // One element; the value is padded to an even length (with a blank for text VRs).
  DicomBuilder& Element(uint16_t g, uint16_t e, const std::string& vr, std::vector<uint8_t> value) {
    // Text VRs are padded with a blank and all others with a zero byte. For example, "MONOCHROME2"
    // (11 bytes) becomes 12 bytes ending in ' '.
    if (value.size() % 2) value.push_back(IsText(vr) ? ' ' : 0);
    Header(g, e, vr, static_cast<uint32_t>(value.size()));
    out_.insert(out_.end(), value.begin(), value.end());
    return *this;
  }
  DicomBuilder& Text(uint16_t g, uint16_t e, const std::string& vr, const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    // A UID of odd length gets a zero byte. For example, "1.2.3.4.5" (9 characters) is written as
    // 10 bytes.
    if (vr == "UI" && v.size() % 2) v.push_back(0);
    return Element(g, e, vr, v);
  }
  // The value's two bytes use the data set's byte order, except in group 2, which is always little
  // endian.
  DicomBuilder& US(uint16_t g, uint16_t e, uint16_t v) { return Element(g, e, "US", Word(g, v)); }
  // An element whose header claims `length` without that many value bytes following.
  DicomBuilder& Header(uint16_t g, uint16_t e, const std::string& vr, uint32_t length) {
    // Big-endian order applies only outside group 2, so the meta group stays readable whatever the
    // syntax.
    const bool be = big_ && g != 2;
    Put16(g, be);
    Put16(e, be);
    // Item and delimiter tags (group FFFE), and every element of an implicit data set outside
    // group 2, take a 4-byte length with no VR.
    const bool delimiter = g == 0xFFFE;
    if (delimiter || (implicit_ && g != 2)) {
      Put32(length, be);
    } else {
      out_.insert(out_.end(), vr.begin(), vr.end());
      // Long-length VRs get two zero bytes and then a 32-bit length. Other VRs get a 16-bit
      // length, so a length above 65535 is cut to its low 16 bits.
      if (LongLength(vr)) {
        Put16(0, be);
        Put32(length, be);
      } else {
        Put16(static_cast<uint16_t>(length), be);
      }
    }
    return *this;
  }
  // The bytes are appended exactly as given, with no padding and no byte-order change.
  DicomBuilder& Raw(const std::vector<uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  // Image description, then the pixel data (native, or encapsulated fragments).
  DicomBuilder& Image(int rows, int cols, int bitsAllocated, int bitsStored, int samples = 1,
                      const std::string& photometric = "MONOCHROME2", int pixelRepresentation = 0, int frames = 1) {
    Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    Text(0x0008, 0x0018, "UI", "1.2.3.4.5.6.7");
    US(0x0028, 0x0002, static_cast<uint16_t>(samples));
    Text(0x0028, 0x0004, "CS", photometric);
    if (samples == 3) US(0x0028, 0x0006, 0);
    if (frames != 1) Text(0x0028, 0x0008, "IS", std::to_string(frames));
    US(0x0028, 0x0010, static_cast<uint16_t>(rows));
    US(0x0028, 0x0011, static_cast<uint16_t>(cols));
    US(0x0028, 0x0100, static_cast<uint16_t>(bitsAllocated));
    US(0x0028, 0x0101, static_cast<uint16_t>(bitsStored));
    US(0x0028, 0x0102, static_cast<uint16_t>(bitsStored - 1));
    US(0x0028, 0x0103, static_cast<uint16_t>(pixelRepresentation));
    return *this;
  }
  // The element is OW for 16-bit words and OB for bytes. Both are long-length VRs, so large pixel
  // data gets a 32-bit length.
  DicomBuilder& NativePixels(const std::vector<uint8_t>& bytes, bool words) {
    return Element(0x7FE0, 0x0010, words ? "OW" : "OB", bytes);
  }
  // The pixel data header has undefined length. The first item is the offset table, empty when no
  // offsets are given, then one item per fragment, then a sequence delimiter of length 0.
  DicomBuilder& EncapsulatedPixels(const std::vector<std::vector<uint8_t>>& fragments,
                                   const std::vector<uint32_t>& offsets) {
    Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    std::vector<uint8_t> table;
    // Offsets are always little endian through Append32, whatever the data set's byte order.
    for (uint32_t o : offsets) Append32(table, o);
    Item(table);
    for (const auto& f : fragments) Item(f);
    return Header(0xFFFE, 0xE0DD, "", 0);
  }
  DicomBuilder& Item(std::vector<uint8_t> bytes) {
    // An odd-length item is padded with a zero byte, and the item header records the padded
    // length.
    if (bytes.size() % 2) bytes.push_back(0);
    Header(0xFFFE, 0xE000, "", static_cast<uint32_t>(bytes.size()));
    return Raw(bytes);
  }

  std::vector<uint8_t> Bytes() const { return out_; }
  bool BigEndian() const { return big_; }

  // 16-bit samples in the data set's byte order.
  std::vector<uint8_t> Words(const std::vector<uint16_t>& values) const {
    std::vector<uint8_t> out;
    for (uint16_t v : values) {
      if (big_) out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
      else out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    return out;
  }
  static void Append32(std::vector<uint8_t>& v, uint32_t x) {
    // The least significant byte comes first. For example, 0x00000102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }

 private:
  // These are the VRs that Element pads with a blank instead of a zero byte.
  static bool IsText(const std::string& vr) {
    return vr == "CS" || vr == "DS" || vr == "IS" || vr == "LO" || vr == "SH" || vr == "PN" || vr == "LT" ||
           vr == "ST" || vr == "UT" || vr == "DA" || vr == "TM" || vr == "AE" || vr == "UC";
  }
  // In explicit VR, these VRs take two reserved zero bytes and a 32-bit length. All others take a
  // 16-bit length.
  static bool LongLength(const std::string& vr) {
    return vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT" || vr == "UC" || vr == "UR" ||
           vr == "OF" || vr == "OD" || vr == "OL";
  }
  std::vector<uint8_t> Word(uint16_t g, uint16_t v) const {
    return (big_ && g != 2) ? std::vector<uint8_t>{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}
                            : std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  }
  void Put16(uint16_t v, bool be) {
    const auto w = be ? std::vector<uint8_t>{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}
                      : std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    out_.insert(out_.end(), w.begin(), w.end());
  }
  void Put32(uint32_t v, bool be) {
    // When big-endian, the shifts run 24, 16, 8, 0. For example, 0x00000102 becomes 00 00 01 02.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (be ? 24 - 8 * i : 8 * i)));
  }

  // This is the transfer syntax as given. The two flags below are derived from it once, in the
  // constructor.
  std::string syntax_;
  bool big_ = false, implicit_ = false;
  // This holds every byte written so far, in the order the calls were made.
  std::vector<uint8_t> out_;
};

}  // namespace px::test
