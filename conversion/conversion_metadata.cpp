/*
 * Decides what a conversion does with a source's metadata. SourceOrientation picks the orientation
 * the tags ask for. SettleOrientation then either keeps that orientation as an EXIF tag for the
 * writer, or turns the pixels upright and resets the tags. KeepsOrientation names the target types
 * where the tag can stay. StripMetadata clears the file information but puts back the colour
 * profile, both the InputICC record and the JPEG ICC markers.
 */
#include "conversion/conversion_metadata.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "codecs/io/format_registry.h"
#include "codecs/metadata/exif.h"

namespace px::conversion {

namespace {

// Matches an APP2 marker whose data holds the 12-byte signature plus at least one payload byte; a
// marker with the bare signature and nothing after it does not count.
bool IsIccMarker(const TPxMarker& m) {
  constexpr std::string_view kIcc("ICC_PROFILE", 12);  // with its terminating zero
  return m.code == 0xE2 && m.data.size() > kIcc.size() && std::equal(kIcc.begin(), kIcc.end(), m.data.begin());
}

}  // namespace

int SourceOrientation(const TIOParamsVals& p) {
  // EXIF wins over TIFF, and out-of-range values are ignored. For example, EXIF 0 with TIFF 6
  // gives 6, and EXIF 9 with TIFF 0 gives 1.
  if (p.EXIF_Orientation >= 1 && p.EXIF_Orientation <= 8) return p.EXIF_Orientation;
  if (p.TIFF_Orientation >= 1 && p.TIFF_Orientation <= 8) return p.TIFF_Orientation;
  return 1;
}

bool KeepsOrientation(int fileType) { return fileType == ioJPEG || fileType == ioTIFF; }

bool SettleOrientation(TPxBitmap& bitmap, TIOParamsVals& p, bool keepTag) {
  const int orientation = SourceOrientation(p);
  if (orientation == 1) return true;
  if (keepTag) {
    // The writers carry the tag in their EXIF block.
    p.EXIF_Orientation = orientation;
    p.EXIF_HasExif = true;
    return true;
  }
  // A failure here returns before any field changes, so the image and its tags stay as they were.
  // A thumbnail that cannot be turned is only dropped.
  if (!ApplyExifOrientation(bitmap, orientation)) return false;
  if (p.EXIF_Bitmap && !p.EXIF_Bitmap->IsEmpty() && !ApplyExifOrientation(*p.EXIF_Bitmap, orientation))
    p.EXIF_Bitmap.reset();
  // Orientations 5..8 transpose the picture, so the recorded EXIF dimensions trade places.
  if (orientation >= 5) std::swap(p.EXIF_ExifImageWidth, p.EXIF_ExifImageHeight);
  // The value 1 marks an upright image in a kept EXIF block; 0 leaves no tag when there is no
  // EXIF.
  p.EXIF_Orientation = p.EXIF_HasExif ? 1 : 0;
  p.TIFF_Orientation = 1;
  p.Width = bitmap.Width();
  p.Height = bitmap.Height();
  return true;
}

void StripMetadata(TIOParamsVals& p) {
  // ClearFileInfo would also clear the profile and the markers, so both are taken out first and
  // restored afterwards, with the ICC markers in their original order.
  TPxICC icc = std::move(p.InputICC);
  std::vector<TPxMarker> iccMarkers;
  for (const auto& m : p.JPEG_Markers.Items())
    if (IsIccMarker(m)) iccMarkers.push_back(m);
  p.ClearFileInfo();  // EXIF, XMP, IPTC, markers, thumbnail, annotations, descriptions
  p.InputICC = std::move(icc);
  for (auto& m : iccMarkers) p.JPEG_Markers.Add(m.code, std::move(m.data));
  p.GIF_Comments.clear();
  p.PNM_Comments.clear();
  p.PNG_Keywords.clear();
  p.PNG_Texts.clear();
}

}  // namespace px::conversion
