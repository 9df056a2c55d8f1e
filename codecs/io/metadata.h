#pragma once
// Metadata objects owned by the parameter set besides its plain fields.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace px {

// One JPEG/APP marker kept from a file: code (0..255) and payload without the length.
struct TPxMarker {
  uint8_t code = 0;
  std::vector<uint8_t> data;
  friend bool operator==(const TPxMarker&, const TPxMarker&) = default;
};

class TPxMarkerList {
 public:
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const TPxMarker& operator[](size_t i) const { return items_[i]; }
  TPxMarker& operator[](size_t i) { return items_[i]; }
  void Add(uint8_t code, std::vector<uint8_t> data) { items_.push_back({code, std::move(data)}); }
  void Insert(size_t index, uint8_t code, std::vector<uint8_t> data) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), {code, std::move(data)});
  }
  void Replace(size_t index, uint8_t code, std::vector<uint8_t> data) { items_.at(index) = {code, std::move(data)}; }
  void Delete(size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }
  // Index of the first marker with this code, or -1.
  int IndexOf(uint8_t code) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].code == code) return static_cast<int>(i);
    return -1;
  }
  void Clear() { items_.clear(); }
  std::vector<TPxMarker>& Items() { return items_; }
  const std::vector<TPxMarker>& Items() const { return items_; }
  friend bool operator==(const TPxMarkerList&, const TPxMarkerList&) = default;

 private:
  std::vector<TPxMarker> items_;
};

// IPTC-NAA records (record number, dataset number, data) and whether the user changed them.
struct TPxIPTCRecord {
  uint8_t record = 0, dataset = 0;
  std::vector<uint8_t> data;
  friend bool operator==(const TPxIPTCRecord&, const TPxIPTCRecord&) = default;
};
struct TPxIPTCInfoList {
  std::vector<TPxIPTCRecord> records;
  bool userChanged = false;
  void Clear() { records.clear(); userChanged = false; }
  friend bool operator==(const TPxIPTCInfoList&, const TPxIPTCInfoList&) = default;
};

// An ICC profile as raw bytes.
struct TPxICC {
  std::vector<uint8_t> data;
  bool applied = false;
  bool IsValid() const { return data.size() >= 132; }
  // The colour space signature of the profile's data ("RGB ", "GRAY", "CMYK", ...); empty
  // when there is no usable profile. A profile fits only pixels of that space.
  std::string ColorSpace() const {
    return IsValid() ? std::string(reinterpret_cast<const char*>(data.data()) + 16, 4) : std::string();
  }
  void Clear() { data.clear(); applied = false; }
  friend bool operator==(const TPxICC&, const TPxICC&) = default;
};

// One DICOM element as read: group, element, value length, value bytes (with a
// terminating zero added) and the value representation.
struct TPxDICOMTag {
  uint16_t group = 0, element = 0;
  uint32_t length = 0;
  std::vector<uint8_t> data;
  std::string vr;
  friend bool operator==(const TPxDICOMTag&, const TPxDICOMTag&) = default;
};
using TPxDICOMTags = std::vector<TPxDICOMTag>;

// A date and time (TGA stamps).
struct TPxDateTime {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  static TPxDateTime Today();
  std::string ToText() const;                  // "YYYY-MM-DD HH:MM:SS"
  static bool FromText(const std::string& text, TPxDateTime& out);
  friend bool operator==(const TPxDateTime&, const TPxDateTime&) = default;
};

}  // namespace px
