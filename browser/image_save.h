#pragma once
// Saving the viewer's picture: the save dialog (filters, proposed name, folder, overwrite
// question, the format's options), writing in the format of the name's extension through
// the atomic save, the lossless JPEG path for pictures that were only turned or mirrored,
// and what the browser does afterwards.

#include <span>
#include <string>

#include <QString>

#include "codecs/io/bitmap.h"
#include "codecs/io/lossless_jpeg.h"
#include "codecs/io/params.h"
#include "conversion/conversion_options.h"

namespace px::browser {

class TfmMainForm;

struct TSaveFilter {
  const char* text;      // "JPEG Bitmap (JPG;JPEG;JPE;JIF)"
  const char* patterns;  // "*.jpg *.jpeg *.jpe *.jif"
};
std::span<const TSaveFilter> SaveFilters();
// The filter list as the file dialog takes it.
QStringList SaveFilterList();
constexpr int kDefaultSaveFilter = 3;  // JPEG, counted from 1

// "photo.png" -> "photo.jpg"; no file -> "Untitled.jpg".
QString ProposedSaveName(const QString& currentFile);

// Writes `picture` to `path` in the format of its extension, starting from the shown
// file's parameters (`source`, may be null) and the stored options of the format. The old
// file at `path` stays untouched unless the new one is complete. Empty on success, else
// the reason.
std::string WritePicture(const TPxBitmap& picture, const TIOParamsVals* source, bool edited, const std::string& path,
                         const conversion::TConversionOptions& options);

// The whole command: asks where, writes, and lets the browser show the saved file.
// True when the picture was saved.
bool SaveShownPicture(TfmMainForm& window);

}  // namespace px::browser
