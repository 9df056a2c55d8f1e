/*
 * Provides two frame decoders over one borrowed stream. IndexedDecoder rewinds to offset 0 and
 * reruns the format's reader with the wanted page stored in a chosen TIOParamsVals member. It
 * counts pages once, either in the factory or on the first FrameCount call. SingleImageDecoder
 * always reports one frame and reads it the same way.
 */
#include "codecs/io/frame_decoder.h"

namespace px {

namespace {

class IndexedDecoder final : public TPxFrameDecoder {
 public:
  IndexedDecoder(TPxStream& stream, TPxFrameReadRoutine read, TPxFrameCountRoutine count, int frames,
                 int TIOParamsVals::*field)
      : stream_(stream), read_(std::move(read)), count_(std::move(count)), frames_(frames), field_(field) {}

  // A count of 0 or more is cached, so the counter runs once; the stream is rewound to 0 before
  // counting.
  int FrameCount() override {
    if (frames_ < 0) {
      stream_.Seek(0);
      frames_ = count_(stream_);
    }
    return frames_;
  }
  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    // The member chosen at construction receives the index before the reader runs, which is how
    // the reader picks the page; the index is not range-checked here.
    params.*field_ = index;
    stream_.Seek(0);
    read_(stream_, bitmap, params, paramsOnly, progress);
  }

 private:
  TPxStream& stream_;
  TPxFrameReadRoutine read_;
  TPxFrameCountRoutine count_;
  int frames_;  // -1 until counted
  int TIOParamsVals::*field_;
};

class SingleImageDecoder final : public TPxFrameDecoder {
 public:
  SingleImageDecoder(TPxStream& stream, TPxFrameReadRoutine read) : stream_(stream), read_(std::move(read)) {}

  int FrameCount() override { return 1; }
  // The index is ignored: every call rereads the one image from the start.
  void ReadFrame(int, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    stream_.Seek(0);
    read_(stream_, bitmap, params, paramsOnly, progress);
  }

 private:
  TPxStream& stream_;
  TPxFrameReadRoutine read_;
};

}  // namespace

TPxDecoderFactory IndexedDecoderFactory(TPxFrameReadRoutine read, TPxFrameCountRoutine count,
                                        int TIOParamsVals::*indexField, bool countOnOpen) {
  return [read = std::move(read), count = std::move(count), indexField,
          countOnOpen](TPxStream& stream) -> std::unique_ptr<TPxFrameDecoder> {
    // With countOnOpen, a count of 0 or less yields no decoder, so the open fails. Otherwise -1
    // leaves counting to the first FrameCount call.
    int frames = -1;
    if (countOnOpen) {
      stream.Seek(0);
      frames = count(stream);
      if (frames <= 0) return nullptr;
    }
    return std::make_unique<IndexedDecoder>(stream, read, count, frames, indexField);
  };
}

std::unique_ptr<TPxFrameDecoder> MakeSingleImageDecoder(TPxStream& stream, TPxFrameReadRoutine read) {
  return std::make_unique<SingleImageDecoder>(stream, std::move(read));
}

}  // namespace px
