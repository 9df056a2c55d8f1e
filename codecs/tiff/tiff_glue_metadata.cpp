// EXIF, GPS and IPTC through the metadata module.

#include "codecs/metadata/exif.h"
#include "codecs/metadata/iptc.h"
#include "codecs/tiff/tiff_glue.h"

namespace px::tiff {

bool MetadataAvailable() { return true; }

bool ReadExifFields(TPxStream& stream, int64_t base, bool bigEndian, uint64_t directory, TIOParamsVals& params) {
  // ReadExifDirectory takes a 32-bit offset, so a larger BigTIFF offset gives false instead of
  // being truncated.
  if (directory > UINT32_MAX) return false;
  TPxTiffView view{stream, base, bigEndian};
  return ReadExifDirectory(view, static_cast<uint32_t>(directory), TPxExifDirectory::Image, params);
}

// IPTC records are parsed into, and built from, params.IPTC_Info alone.
bool ParseIptcData(std::span<const uint8_t> data, TIOParamsVals& params) { return ParseIptc(data, params.IPTC_Info); }

std::vector<uint8_t> BuildIptcData(const TIOParamsVals& params) { return BuildIptcRecords(params.IPTC_Info); }

std::vector<OutEntry> BuildExifGroup(const TIOParamsVals& params, ExifGroup group) {
  const TPxExifDirectory kind = group == ExifGroup::Image  ? TPxExifDirectory::Image
                                : group == ExifGroup::Exif ? TPxExifDirectory::Exif
                                                           : TPxExifDirectory::Gps;
  std::vector<OutEntry> out;
  // Each entry is rebuilt as the writer's OutEntry, with its value bytes moved across.
  for (auto& e : BuildExifEntries(params, kind, false)) out.push_back(OutEntry{e.tag, e.type, e.count, std::move(e.value)});
  return out;
}

}  // namespace px::tiff
