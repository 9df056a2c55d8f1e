#pragma once
// What a codec implements for a file that holds several images (pages or animation
// frames): an object that lives as long as the open file and keeps what it learnt of the
// file's structure, so that frame i is read without walking frames 0..i-1 again.
//
// A codec installs a factory in its registry row (TPxCodec::decoder). Formats without one
// are read through their reader as a single image. Callers never see this interface;
// they use TImageDecoder (image_decoder.h).

#include <functional>
#include <memory>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Where an animation frame goes and how long it stays.
struct TPxFramePlacement {
  enum class TDisposal { Keep, Background, Previous };  // what happens to its area afterwards
  int canvasWidth = 0, canvasHeight = 0;  // 0: the frame's own size
  int x = 0, y = 0;
  int delayMs = 0;
  TDisposal disposal = TDisposal::Keep;
};

class TPxFrameDecoder {
 public:
  virtual ~TPxFrameDecoder() = default;

  // Frames or pages in the file (at least 1 for a file that opened).
  virtual int FrameCount() = 0;
  // The frames are an animation (timed, placed on one canvas) rather than pages.
  virtual bool Animated() { return false; }
  // Reads frame `index` (0 <= index < FrameCount()) as the format's reader would with
  // its own index field set to `index`: `params` arrives holding the caller's options and
  // leaves holding the frame's fields. Bad data is reported as readers report it
  // (progress.Fail, or TPxDataError), keeping the rows decoded so far.
  virtual void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                         TPxProgress& progress) = 0;
  // For animations: the placement of the frame just read into `params`.
  virtual TPxFramePlacement Placement(const TIOParamsVals& params) const { return {}; }
};

// Makes the decoder of one open stream; the stream outlives it. May read the stream (and
// throw TPxDataError for data that cannot be a file of the format); returns null when the
// stream holds nothing of the format.
using TPxDecoderFactory = std::function<std::unique_ptr<TPxFrameDecoder>(TPxStream& stream)>;

// The reader and page counter of a row, as the codecs install them.
using TPxFrameReadRoutine =
    std::function<void(TPxStream&, TPxBitmap&, TIOParamsVals&, bool paramsOnly, TPxProgress&)>;
using TPxFrameCountRoutine = std::function<int(TPxStream&)>;

// For formats whose pages sit behind a small table at the start of the file (DCX, ICO,
// CUR): the count is read once, and page i is the reader run with `indexField` set to i,
// which reads the table again but never the pages before i. Counting costly files (video)
// is left until the count is asked for (`countOnOpen` false).
TPxDecoderFactory IndexedDecoderFactory(TPxFrameReadRoutine read, TPxFrameCountRoutine count,
                                        int TIOParamsVals::*indexField, bool countOnOpen = true);

// One image, read by the format's reader: what every format without a decoder of its own
// is opened as.
std::unique_ptr<TPxFrameDecoder> MakeSingleImageDecoder(TPxStream& stream, TPxFrameReadRoutine read);

}  // namespace px
