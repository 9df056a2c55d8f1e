/*
 * Turns decoded bitmaps into QImages that the views can draw. A 24-bit bitmap without a partly
 * transparent alpha plane becomes a QImage pointing straight into its rows. Those rows are kept
 * alive by a heap copy of a shared_ptr, freed through the QImage cleanup hook. A bitmap with such
 * a plane is composed into a new premultiplied ARGB32 image. ScaleDownToFit builds a render
 * geometry for the triangle filter.
 */
#include "platform/qt/display_image.h"

#include <algorithm>
#include <new>

#include "codecs/io/pixel_convert.h"
#include "platform/qt/resample.h"

namespace px::platform {

namespace {

// The shared pixels must outlive every QImage that points at them.
void ReleaseBitmap(void* info) { delete static_cast<std::shared_ptr<const TPxBitmap>*>(info); }

QImage WrapBgr(const std::shared_ptr<const TPxBitmap>& bitmap) {
  // The heap copy is one extra reference held for the QImage; ReleaseBitmap deletes it when the
  // last QImage sharing these pixels goes, so the pixels outlive the TDisplayImage if needed.
  auto* keep = new std::shared_ptr<const TPxBitmap>(bitmap);
  // RowLen is passed as bytes per line, so any padding at a row's end is respected.
  return QImage(bitmap->Scanline(0), bitmap->Width(), bitmap->Height(), static_cast<qsizetype>(bitmap->RowLen()),
                QImage::Format_BGR888, &ReleaseBitmap, keep);
}

QImage WithAlpha(const TPxBitmap& rgb, const TPxBitmap& alpha) {
  QImage out(rgb.Width(), rgb.Height(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  for (int y = 0; y < rgb.Height(); ++y) {
    const uint8_t* s = rgb.Scanline(y);
    const uint8_t* a = alpha.Scanline(y);
    auto* d = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < rgb.Width(); ++x, s += 3) {
      const uint32_t al = a[x];
      // Premultiplied with rounding, e.g. colour 200 under alpha 128 gives (200*128+127)/255 =
      // 100; source bytes run B, G, R, so s[2] becomes red.
      const uint32_t r = (s[2] * al + 127) / 255, g = (s[1] * al + 127) / 255, b = (s[0] * al + 127) / 255;
      d[x] = (al << 24) | (r << 16) | (g << 8) | b;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<TDisplayImage> MakeDisplayImage(TPxBitmap&& bitmap, bool useAlpha) {
  auto result = std::make_shared<TDisplayImage>();
  if (bitmap.IsEmpty()) return result;
  try {
    std::unique_ptr<TPxBitmap> alpha;
    // The plane is copied before the in-place conversion below; a plane that is opaque everywhere
    // is left out, so the shared path is taken.
    if (useAlpha && bitmap.HasAlpha() && !bitmap.AlphaIsFullyOpaque()) alpha = std::make_unique<TPxBitmap>(*bitmap.Alpha());
    if (bitmap.PixelFormat() != px24RGB && !ConvertPixelFormatInPlace(bitmap, px24RGB)) return result;
    // A plane whose size differs from the picture's is ignored and the picture is drawn opaque.
    if (alpha && alpha->Width() == bitmap.Width() && alpha->Height() == bitmap.Height()) {
      result->image = WithAlpha(bitmap, *alpha);
      result->hasAlpha = !result->image.isNull();
      return result;
    }
    bitmap.RemoveAlpha();
    auto shared = std::make_shared<const TPxBitmap>(std::move(bitmap));
    result->bitmap = shared;
    result->image = WrapBgr(shared);
  } catch (const std::bad_alloc&) {
    result->image = QImage();
  }
  return result;
}

QImage ScaleDownToFit(const QImage& source, int maxW, int maxH) {
  if (source.isNull() || maxW <= 0 || maxH <= 0) return {};
  // The scale never exceeds 1: a 333x100 source into 100x100 gives min(1, 0.3003, 1) = 0.3003.
  const double scale = std::min({1.0, double(maxW) / source.width(), double(maxH) / source.height()});
  TRenderGeometry g;
  g.scale = scale;
  g.outW = std::max(1, int(source.width() * scale + 0.5));
  g.outH = std::max(1, int(source.height() * scale + 0.5));
  // The scale is taken again from the rounded size so that it agrees with it: in that example outW
  // = 100 and outH = 30, giving min(100/333, 30/100) = 0.3.
  g.scale = std::min(double(g.outW) / source.width(), double(g.outH) / source.height());
  return RenderFiltered(source, g, TZoomFilter::Triangle, nullptr);
}

}  // namespace px::platform
