// Stand-in while the metadata module is not part of the build: no EXIF, GPS or IPTC.

#include "codecs/tiff/tiff_glue.h"

namespace px::tiff {

bool MetadataAvailable() { return false; }
bool ReadExifFields(TPxStream&, int64_t, bool, uint64_t, TIOParamsVals&) { return false; }
bool ParseIptcData(std::span<const uint8_t>, TIOParamsVals&) { return false; }
std::vector<uint8_t> BuildIptcData(const TIOParamsVals&) { return {}; }
std::vector<OutEntry> BuildExifGroup(const TIOParamsVals&, ExifGroup) { return {}; }

}  // namespace px::tiff
