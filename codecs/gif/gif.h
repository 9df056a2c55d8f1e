#pragma once
// GIF87a/GIF89a: reading one frame at a time, writing single-frame files, and the two
// questions the viewer asks about a file (how many frames, whether it animates).

#include <memory>
#include <string>

#include "codecs/io/bitmap.h"
#include "codecs/io/frame_decoder.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads frame GIF_ImageIndex at its own size (placing it on the logical screen is the
// view's business). Sets GIF_ImageCount to the number of frames in the file. A frame
// with a transparent index gets an alpha plane unless `ignoreAlpha`.
void ReadGifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress,
                   bool paramsOnly, bool ignoreAlpha = false);

// Writes one frame with BitsPerSample bits of palette (1..8); an alpha plane turns
// pixels that are not fully opaque into the transparent index.
void WriteGifStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// Number of image descriptors, found by the reader's walk without decoding; 0 for
// anything that is not a GIF. The stream position is kept.
int GifFrameCount(TPxStream& stream);
int GifFrameCount(const std::string& fileName);

// True when the first block after the header and the global colour table is the
// "NETSCAPE2.0" application extension. The stream position is kept. The viewer does not
// go by this: its decoder animates every GIF of more than one frame.
bool IsAnimatedGif(TPxStream& stream);
bool IsAnimatedGif(const std::string& fileName);

// The decoder of one open GIF: walks the file once, then reads any frame directly.
// Animated() is true for more than one frame.
std::unique_ptr<TPxFrameDecoder> MakeGifDecoder(TPxStream& stream);

// Installs the LZW hooks and the GIF reader, writer and frame counter.
void RegisterGifCodec();

}  // namespace px
