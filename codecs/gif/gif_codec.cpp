/*
 * Wraps the stream-based GIF queries for file names, mapping any exception from opening or reading
 * to 0 or false, and registers the GIF reader, writer, frame counter and frame decoder as one
 * codec.
 */
#include "codecs/gif/gif.h"
#include "codecs/io/format_registry.h"
#include "codecs/lzw/lzw.h"

namespace px {

int GifFrameCount(const std::string& fileName) {
  try {
    TPxFileStream file(fileName, TPxFileStream::Mode::Read);
    return GifFrameCount(file);
  } catch (const std::exception&) {
    return 0;
  }
}

bool IsAnimatedGif(const std::string& fileName) {
  try {
    TPxFileStream file(fileName, TPxFileStream::Mode::Read);
    return IsAnimatedGif(file);
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterGifCodec() {
  InstallLzwHooks();
  TPxCodec codec;
  codec.fileType = ioGIF;
  // ignoreAlpha keeps its default of false, so transparent frames read through the registry get an
  // alpha plane.
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadGifStream(s, b, p, pr, paramsOnly);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteGifStream(s, b, p, pr); };
  codec.count = [](TPxStream& s) { return GifFrameCount(s); };
  codec.decoder = MakeGifDecoder;
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
