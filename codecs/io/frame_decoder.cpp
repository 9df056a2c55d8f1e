#include "codecs/io/frame_decoder.h"

namespace px {

namespace {

class IndexedDecoder final : public TPxFrameDecoder {
 public:
  IndexedDecoder(TPxStream& stream, TPxFrameReadRoutine read, int count, int TIOParamsVals::*field)
      : stream_(stream), read_(std::move(read)), count_(count), field_(field) {}

  int FrameCount() override { return count_; }
  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    params.*field_ = index;
    stream_.Seek(0);
    read_(stream_, bitmap, params, paramsOnly, progress);
  }

 private:
  TPxStream& stream_;
  TPxFrameReadRoutine read_;
  int count_;
  int TIOParamsVals::*field_;
};

class SingleImageDecoder final : public TPxFrameDecoder {
 public:
  SingleImageDecoder(TPxStream& stream, TPxFrameReadRoutine read) : stream_(stream), read_(std::move(read)) {}

  int FrameCount() override { return 1; }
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
                                        int TIOParamsVals::*indexField) {
  return [read = std::move(read), count = std::move(count), indexField](TPxStream& stream) -> std::unique_ptr<TPxFrameDecoder> {
    stream.Seek(0);
    const int frames = count(stream);
    return frames > 0 ? std::make_unique<IndexedDecoder>(stream, read, frames, indexField) : nullptr;
  };
}

std::unique_ptr<TPxFrameDecoder> MakeSingleImageDecoder(TPxStream& stream, TPxFrameReadRoutine read) {
  return std::make_unique<SingleImageDecoder>(stream, std::move(read));
}

}  // namespace px
