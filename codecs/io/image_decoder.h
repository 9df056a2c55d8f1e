#pragma once
// One open image file, kept open: its format (content first, then the extension), how
// many pages or frames it holds, and any of them read on demand without walking the ones
// before. What the viewer's animation, the multi-page window and the slideshow read
// through; single loads go through TImageIO::Load.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "codecs/io/bitmap.h"
#include "codecs/io/frame_decoder.h"
#include "codecs/io/load_result.h"
#include "codecs/io/params.h"
#include "codecs/io/stream.h"

namespace px {

// How a caller watches and stops one decode.
struct TDecodeControl {
  const std::atomic<bool>* cancel = nullptr;  // raised (from any thread): the decode stops
  std::function<void(int percent)> progress;
};

class TImageDecoder {
 public:
  // Opens `name`. Null when it cannot be read at all, with the reason in `failure`
  // (NotFound, NotAFile, CannotOpen, UnknownFormat, NoReader, BadData).
  static std::unique_ptr<TImageDecoder> Open(const std::string& name, TLoadResult& failure);
  ~TImageDecoder();
  TImageDecoder(const TImageDecoder&) = delete;
  TImageDecoder& operator=(const TImageDecoder&) = delete;

  const std::string& FileName() const { return name_; }
  int FileType() const { return fileType_; }
  int FrameCount();  // walks the file's structure on first use
  // The frames play as an animation (see Placement) rather than being pages.
  bool Animated() const { return animated_; }

  // Decodes frame `index`. `options` holds what the caller asks of the reader (scaling,
  // orientation, thumbnails, NativePixelFormat...) and is not changed; `params` receives
  // the frame's own parameter set. Index out of range: NoSuchFrame.
  TLoadResult ReadFrame(int index, const TIOParamsVals& options, TPxBitmap& bitmap, TIOParamsVals& params,
                        const TDecodeControl& control = {});
  // The same without decoding pixels.
  TLoadResult ReadInfo(int index, const TIOParamsVals& options, TIOParamsVals& params);
  // Where an animation frame read into `params` goes on the canvas.
  TPxFramePlacement Placement(const TIOParamsVals& params) const;

 private:
  TImageDecoder() = default;
  TLoadResult Read(int index, const TIOParamsVals& options, TPxBitmap& bitmap, TIOParamsVals& params,
                   bool paramsOnly, const TDecodeControl& control);

  std::string name_;
  int fileType_ = 0;
  bool byContent_ = false;
  int frameCount_ = -1;
  bool animated_ = false;
  std::unique_ptr<TPxStream> stream_;
  std::unique_ptr<TPxFrameDecoder> decoder_;
};

}  // namespace px
