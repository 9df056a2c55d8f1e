#pragma once
// Images on the system clipboard: copied as PNG and as a bitmap (image/bmp) besides Qt's
// own form, so image editors, office programs and browsers can all paste them; pasted
// from whatever image form the clipboard offers.

#include <optional>

#include <QImage>

#include "codecs/io/bitmap.h"

class QMimeData;

namespace px::platform {

// A copy of the bitmap as a QImage (BGR888, or premultiplied ARGB32 when it has transparent pixels).
QImage BitmapToQImage(const TPxBitmap& bitmap);
// A QImage as px24RGB, with an alpha plane when it has transparent pixels. Empty on failure.
TPxBitmap QImageToBitmap(const QImage& image);

// The clipboard data for an image; nullptr when it cannot be encoded. Exposed for tests.
QMimeData* ImageMimeData(const TPxBitmap& bitmap);
// The image in clipboard data: Qt's decoded image, else the first image/... form one of
// our readers recognises.
std::optional<TPxBitmap> ImageFromMimeData(const QMimeData* data);

// False when there is no image or it cannot be encoded.
bool CopyImageToClipboard(const TPxBitmap& bitmap);
std::optional<TPxBitmap> PasteImageFromClipboard();
bool ClipboardHasImage();

}  // namespace px::platform
