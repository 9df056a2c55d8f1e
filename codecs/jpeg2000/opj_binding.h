#pragma once
// The layer between OpenJPEG and our streams: stream callbacks bound to a TPxStream at
// its current position, message handlers that only collect text, and owners that
// release OpenJPEG objects on every path. No C++ exception crosses an OpenJPEG frame.

#include <openjpeg.h>

#include <cstdint>
#include <string>

#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px::j2k {

// What OpenJPEG said; errors only (warnings are about tolerated oddities).
struct Messages {
  std::string error;
  void Attach(opj_codec_t* codec);
};

// The state behind one OpenJPEG stream.
struct StreamContext {
  TPxStream* stream = nullptr;
  int64_t base = 0;                 // our stream position of OpenJPEG's offset 0
  TPxProgress* progress = nullptr;  // reading stops once Aborting is set
  std::string ioError;              // a read or write of our stream failed
};

class Stream {
 public:
  // Binds a stream for reading (from its position to its end) or for writing.
  Stream(StreamContext& context, bool input);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  opj_stream_t* get() const { return stream_; }

 private:
  opj_stream_t* stream_ = nullptr;
};

class Codec {
 public:
  explicit Codec(opj_codec_t* codec) : codec_(codec) {}
  ~Codec() {
    if (codec_) opj_destroy_codec(codec_);
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  opj_codec_t* get() const { return codec_; }

 private:
  opj_codec_t* codec_;
};

class Image {
 public:
  Image() = default;
  explicit Image(opj_image_t* image) : image_(image) {}
  ~Image() { reset(); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  void reset() {
    if (image_) opj_image_destroy(image_);
    image_ = nullptr;
  }
  opj_image_t* get() const { return image_; }
  opj_image_t** out() {
    reset();
    return &image_;
  }
  opj_image_t* operator->() const { return image_; }

 private:
  opj_image_t* image_ = nullptr;
};

// Threads for a job of about `samples` samples, by SetJ2000Threads.
int ThreadsFor(uint64_t samples);

}  // namespace px::j2k
