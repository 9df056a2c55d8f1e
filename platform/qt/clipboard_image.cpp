/*
 * Moves images between the program's bitmaps and the system clipboard. Copying builds one
 * QMimeData holding Qt's own image together with PNG and BMP bytes made by the codec writers.
 * Pasting prefers Qt's decoded image and otherwise runs each image/... form through format
 * detection and the codec readers. Conversions to and from QImage go through px24RGB rows with an
 * optional 8-bit alpha plane, which is dropped when it is opaque everywhere.
 */
#include "platform/qt/clipboard_image.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>

#include "codecs/io/detect.h"
#include "codecs/io/image_io.h"
#include "platform/qt/display_image.h"

namespace px::platform {

namespace {

QByteArray Encode(const TPxBitmap& bitmap, int format) {
  TPxBitmap copy(bitmap);  // writers take their bitmap unprotected
  TImageIO io(&copy);
  TPxMemoryStream out;
  io.SaveToStream(out, format);
  // An aborted writer yields an empty array, which ImageMimeData treats as a failure to encode.
  if (io.Aborting) return {};
  const auto bytes = out.Bytes();
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::optional<TPxBitmap> Decode(const QByteArray& data) {
  TPxMemoryStream stream = TPxMemoryStream::View(
      std::span(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())));
  const int format = DetectStreamFormat(stream);
  // A format of 0 ends the attempt before any reader runs.
  if (format == 0) return std::nullopt;
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.LoadStreamAs(stream, format);
  // A reader that aborts or leaves the bitmap empty counts as not decoded, so ImageFromMimeData
  // goes on to the next form.
  if (io.Aborting || bitmap.IsEmpty()) return std::nullopt;
  return bitmap;
}

}  // namespace

QImage BitmapToQImage(const TPxBitmap& bitmap) {
  if (bitmap.IsEmpty()) return {};
  // MakeDisplayImage consumes its bitmap, hence the copy; copy() then gives a QImage with pixels
  // of its own instead of one pointing into the temporary display image's shared rows.
  return MakeDisplayImage(TPxBitmap(bitmap), true)->image.copy();
}

TPxBitmap QImageToBitmap(const QImage& image) {
  TPxBitmap out;
  if (image.isNull()) return out;
  // After this conversion each row is copied byte for byte into the px24RGB bitmap, RowLen() bytes
  // per row.
  const QImage rgb = image.convertToFormat(QImage::Format_BGR888);
  // Any failure returns an empty bitmap, never a partly filled one.
  if (rgb.isNull() || !out.Allocate(rgb.width(), rgb.height(), px24RGB)) return {};
  for (int y = 0; y < rgb.height(); ++y) std::memcpy(out.Scanline(y), rgb.constScanLine(y), out.RowLen());
  if (image.hasAlphaChannel()) {
    // Alpha8 holds one byte per pixel; it is copied row by row into an 8-bit plane of the same
    // size.
    const QImage alpha = image.convertToFormat(QImage::Format_Alpha8);
    auto plane = std::make_unique<TPxBitmap>();
    if (alpha.isNull() || !plane->Allocate(rgb.width(), rgb.height(), px8g)) return {};
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(plane->Scanline(y), alpha.constScanLine(y), plane->RowLen());
    out.SetAlpha(std::move(plane));
    // An image whose alpha channel is opaque everywhere ends up without a plane, as a plain 24-bit
    // bitmap.
    if (out.AlphaIsFullyOpaque()) out.RemoveAlpha();
  }
  return out;
}

QMimeData* ImageMimeData(const TPxBitmap& bitmap) {
  if (bitmap.IsEmpty()) return nullptr;
  const QByteArray png = Encode(bitmap, ioPNG);
  const QByteArray bmp = Encode(bitmap, ioBMP);
  const QImage image = BitmapToQImage(bitmap);
  // If any one of the three forms could not be made, nothing is offered, so the clipboard never
  // gets only some of them.
  if (png.isEmpty() || bmp.isEmpty() || image.isNull()) return nullptr;
  // The caller owns the new object; CopyImageToClipboard hands it to QClipboard, which takes it
  // over.
  auto* data = new QMimeData;
  data->setImageData(image);
  data->setData(QStringLiteral("image/png"), png);
  data->setData(QStringLiteral("image/bmp"), bmp);
  return data;
}

std::optional<TPxBitmap> ImageFromMimeData(const QMimeData* data) {
  if (!data) return std::nullopt;
  if (data->hasImage()) {
    // A QImage that converts to an empty bitmap falls through to the raw image/... forms.
    TPxBitmap bitmap = QImageToBitmap(qvariant_cast<QImage>(data->imageData()));
    if (!bitmap.IsEmpty()) return bitmap;
  }
  // Forms are tried in the order the data lists them; the first that decodes is returned.
  for (const QString& format : data->formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    if (auto bitmap = Decode(data->data(format))) return bitmap;
  }
  return std::nullopt;
}

bool CopyImageToClipboard(const TPxBitmap& bitmap) {
  QMimeData* data = ImageMimeData(bitmap);
  if (!data) return false;
  QGuiApplication::clipboard()->setMimeData(data);
  return true;
}

std::optional<TPxBitmap> PasteImageFromClipboard() { return ImageFromMimeData(QGuiApplication::clipboard()->mimeData()); }

// Only the form names are checked and nothing is decoded, so a later paste can still return
// nullopt.
bool ClipboardHasImage() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return false;
  if (data->hasImage()) return true;
  for (const QString& format : data->formats())
    if (format.startsWith(QLatin1String("image/"))) return true;
  return false;
}

}  // namespace px::platform
