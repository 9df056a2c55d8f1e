#include "platform/thumbnails/thumbnail_maker.h"

#include <algorithm>
#include <exception>
#include <new>

#include "codecs/colour/bitmap_colour.h"
#include "codecs/colour/colour_transform.h"
#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "editing/resample.h"

namespace px::platform {

namespace {

// Larger RGB profiles are not copied into every picture; those pictures become sRGB.
constexpr size_t kMaxCarriedProfile = 64 * 1024;

struct TDecoded {
  TPxBitmap bitmap;
  TIOParamsVals params;
  std::string error;
};

// Decodes at the reduced size the readers can give for `pixels`; with `embedded` an
// embedded preview stands in for the image.
bool Decode(const std::filesystem::path& file, int pixels, bool embedded, TDecoded& d) {
  TImageIO io(&d.bitmap);
  io.NativePixelFormat = true;  // grey and CMYK arrive as themselves, for their profiles
  TIOParamsVals& p = io.Params;
  p.GetThumbnail = embedded;
  p.RAW_GetExifThumbnail = embedded;
  p.JPEG_GetExifThumbnail = false;  // 160 pixels at most, often with bars
  p.JPEG_Scale = 0;                 // reduce as far as `pixels` allows
  p.Width = p.Height = pixels;
  p.EnableAdjustOrientation = true;
  p.JPEG_EnableAdjustOrientation = true;
  try {
    io.LoadFromFile(file.string());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    d.error = e.what();
    return false;
  }
  d.params = std::move(io.Params);
  if (d.bitmap.IsEmpty()) {
    d.error = io.LastError.empty() ? "not an image this program reads" : io.LastError;
    return false;
  }
  return true;
}

// RGB pixels stay as decoded and take their profile along (a viewer that manages colour
// applies it, one that does not shows what it always showed); grey and CMYK profiles
// cannot describe an RGB picture, so those are converted to sRGB here.
void ToPicturePixels(TPxBitmap& bitmap, const TPxICC& icc, std::vector<uint8_t>& carried) {
  using colour::TColourProfile;
  const TColourProfile source = colour::EmbeddedProfile(icc, bitmap.PixelFormat());
  if (source.IsValid()) {
    if (source.Space() == colour::TColourSpace::Rgb && icc.data.size() <= kMaxCarriedProfile) {
      auto t = colour::FindTransform(source, colour::TPixelLayout::Bgr8, TColourProfile::Srgb(), colour::TPixelLayout::Bgr8);
      if (t && !t->IsIdentity()) carried = icc.data;
    } else {
      // When the engine cannot, the pixels are taken as they are, like untagged ones.
      colour::ConvertBitmap(bitmap, source, TColourProfile::Srgb());
    }
  }
  if (bitmap.PixelFormat() != px24RGB && !ConvertPixelFormatInPlace(bitmap, px24RGB)) throw std::bad_alloc();
}

// Each target pixel the average of the source pixels it covers (colour weighted by alpha),
// never enlarged. One thread: callers make several thumbnails at once.
TPxBitmap Shrink(const TPxBitmap& source, int pixels) {
  int w = 0, h = 0;
  editing::FitSize(source.Width(), source.Height(), pixels, pixels, w, h);
  TPxBitmap out;
  editing::TEditContext single;
  single.threads = 1;
  if (editing::ResampleInto(source, out, w, h, editing::TResampleFilter::Nearest, single) != editing::TEditStatus::Done)
    throw std::bad_alloc();
  return out;
}

}  // namespace

TThumbnailResult FindOrMakeThumbnail(const TThumbnailCache& cache, const std::filesystem::path& file,
                                     TThumbnailSize size) {
  TThumbnailResult r;
  try {
    if (auto found = cache.Find(file, size)) {
      r.origin = TThumbnailOrigin::Cache;
      r.thumbnail = std::move(*found);
      return r;
    }
    if (cache.HasFailed(file)) {
      r.reason = "could not be read before, and has not changed since";
      return r;
    }
    const int pixels = PixelsOf(size);
    TDecoded d;
    bool ok = Decode(file, pixels, true, d);
    if (ok) {
      const int ow = d.params.OriginalWidth > 0 ? d.params.OriginalWidth : d.params.Width;
      const int oh = d.params.OriginalHeight > 0 ? d.params.OriginalHeight : d.params.Height;
      // An embedded preview smaller than both the wanted size and the image is not enough.
      if (std::max(d.bitmap.Width(), d.bitmap.Height()) < std::min(pixels, std::max(ow, oh))) {
        d = TDecoded();
        ok = Decode(file, pixels, false, d);
      }
    }
    if (!ok) {
      r.reason = d.error;
      // Only a file that is there and readable has its failure remembered.
      cache.StoreFailure(file);
      return r;
    }
    TThumbnailInfo& info = r.thumbnail.info;
    info.imageWidth = d.params.OriginalWidth > 0 ? d.params.OriginalWidth : d.params.Width;
    info.imageHeight = d.params.OriginalHeight > 0 ? d.params.OriginalHeight : d.params.Height;
    info.bitsPerPixel = d.params.BitsPerSample * d.params.SamplesPerPixel;
    ToPicturePixels(d.bitmap, d.params.InputICC, info.icc);
    r.thumbnail.picture = Shrink(d.bitmap, pixels);
    r.origin = TThumbnailOrigin::Made;
    r.stored = cache.Store(file, size, r.thumbnail.picture, info);
  } catch (const std::bad_alloc&) {
    r = TThumbnailResult();
    r.reason = "not enough memory";
  }
  return r;
}

}  // namespace px::platform
