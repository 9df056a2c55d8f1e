// The marker list before a save: metadata turned into markers, and their order.

#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg.h"
#include "codecs/metadata/exif.h"
#include "codecs/metadata/iptc.h"

namespace px {

namespace {

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and a zero byte

bool IsExif(const TPxMarker& m) { return m.code == 0xE1 && IsExifApp1(m.data); }
bool IsXmp(const TPxMarker& m) {
  return m.code == 0xE1 && m.data.size() >= 30 && std::memcmp(m.data.data(), kXmpSignature, 24) == 0;
}
int FirstIndex(const TPxMarkerList& list, bool (*test)(const TPxMarker&)) {
  for (size_t i = 0; i < list.Count(); ++i)
    if (test(list[i])) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool IsIccProfileChunk(const TPxMarker& m) {
  return m.code == 0xE2 && m.data.size() > 13 && std::memcmp(m.data.data(), "ICC_PROFILE", 12) == 0;
}

void SortJpegMarkers(TPxMarkerList& markers) {
  auto& items = markers.Items();
  std::stable_sort(items.begin(), items.end(), [](const TPxMarker& a, const TPxMarker& b) { return a.code < b.code; });
  // ICC chunks among the APP2 markers go by their sequence numbers, in the places they hold.
  std::vector<size_t> slots;
  std::vector<TPxMarker> chunks;
  for (size_t i = 0; i < items.size(); ++i)
    if (IsIccProfileChunk(items[i])) {
      slots.push_back(i);
      chunks.push_back(items[i]);
    }
  std::stable_sort(chunks.begin(), chunks.end(), [](const TPxMarker& a, const TPxMarker& b) { return a.data[12] < b.data[12]; });
  for (size_t k = 0; k < slots.size(); ++k) items[slots[k]] = std::move(chunks[k]);
  // The EXIF block is the first APP1.
  const int firstApp1 = markers.IndexOf(0xE1);
  const int exif = FirstIndex(markers, IsExif);
  if (firstApp1 >= 0 && exif > firstApp1) std::swap(items[static_cast<size_t>(firstApp1)], items[static_cast<size_t>(exif)]);
}

void PrepareJpegMarkers(TIOParamsVals& params) {
  TPxMarkerList& markers = params.JPEG_Markers;
  // Resolution resource of the first APP13.
  if (int i = markers.IndexOf(0xED); i >= 0) SetApp13Resolution(markers[static_cast<size_t>(i)].data, params.DpiX, params.DpiY);

  // IPTC. Other Photoshop resources of an existing APP13 are kept.
  const TPxIPTCInfoList& iptc = params.IPTC_Info;
  if (iptc.userChanged || (!iptc.records.empty() && markers.Empty())) {
    const int i = markers.IndexOf(0xED);
    std::vector<uint8_t> block = i >= 0 ? ReplaceIptcInApp13(markers[static_cast<size_t>(i)].data, iptc) : BuildIptcApp13(iptc);
    if (i >= 0 && block.empty()) markers.Delete(static_cast<size_t>(i));
    else if (i >= 0) markers.Replace(static_cast<size_t>(i), 0xED, std::move(block));
    else if (!block.empty()) markers.Add(0xED, std::move(block));
  }

  if (params.EXIF_HasExif) {
    std::vector<uint8_t> block = BuildExifApp1(params);
    if (int i = FirstIndex(markers, IsExif); i >= 0) markers.Delete(static_cast<size_t>(i));
    if (!block.empty()) markers.Add(0xE1, std::move(block));
  }

  if (!params.XMP_Info.empty()) {
    std::vector<uint8_t> block(kXmpSignature, kXmpSignature + sizeof kXmpSignature);  // with its zero byte
    block.insert(block.end(), params.XMP_Info.begin(), params.XMP_Info.end());
    if (int i = FirstIndex(markers, IsXmp); i >= 0) markers.Delete(static_cast<size_t>(i));
    markers.Add(0xE1, std::move(block));
  }
}

}  // namespace px
