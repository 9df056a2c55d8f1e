/*
 * Implements TImageDecoder. Open finds the file's format and opens a file stream that the object
 * keeps for its lifetime. It then builds a frame decoder from the row's factory or, lacking one, a
 * single-image decoder over the row's reader. ReadFrame and ReadInfo both go through Read. Read
 * checks the index against a cached frame count, resets params to the caller's options, runs the
 * decoder under decode limits and cancellation, and turns the outcome into a TLoadResult.
 */
#include "codecs/io/image_decoder.h"

#include <algorithm>
#include <new>
#include <optional>

#include "codecs/io/errors.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/source_format.h"

namespace px {

TImageDecoder::~TImageDecoder() = default;

std::unique_ptr<TImageDecoder> TImageDecoder::Open(const std::string& name, TLoadResult& failure) {
  TSourceFormat format;
  if (!FindSourceFormat(name, format, failure)) return nullptr;
  const TPxFileFormatInfo* row = FormatRegistry().Find(format.fileType);
  std::unique_ptr<TImageDecoder> d(new TImageDecoder);
  d->name_ = name;
  d->fileType_ = format.fileType;
  d->byContent_ = format.byContent;
  try {
    d->stream_ = std::make_unique<TPxFileStream>(name, TPxFileStream::Mode::Read);
    // Exceptions other than open and memory failures only drop the decoder, so a factory that
    // throws on bad data ends the same way as one that returned null.
    d->decoder_ = row->DecoderFactory ? row->DecoderFactory(*d->stream_)
                                      : MakeSingleImageDecoder(*d->stream_, row->ReadRoutine);
    if (d->decoder_) d->animated_ = d->decoder_->Animated();
  } catch (const EFOpenError& e) {
    failure = TLoadResult::Failure(TLoadReason::CannotOpen, format.fileType, e.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    failure = TLoadResult::Failure(TLoadReason::OutOfMemory, format.fileType, "not enough memory for this image");
    return nullptr;
  } catch (const std::exception&) {
    d->decoder_.reset();
  }
  // byContent decides the report. Content that was recognised but could not be decoded is BadData
  // for that format; a file matched only by extension is UnknownFormat with type 0.
  if (!d->decoder_) {
    // Named like the format but holding something else: as unknown as any other content.
    failure = format.byContent
                  ? TLoadResult::Failure(TLoadReason::BadData, format.fileType, "damaged " + FormatName(format.fileType))
                  : TLoadResult::Failure(TLoadReason::UnknownFormat, 0, "unknown file type");
    return nullptr;
  }
  return d;
}

int TImageDecoder::FrameCount() {
  // The count is taken once. An exception or a negative count is cached as 0, after which every
  // Read fails without trying again.
  if (frameCount_ < 0) {
    try {
      stream_->Seek(0);
      frameCount_ = std::max(0, decoder_->FrameCount());
    } catch (const std::exception&) {
      frameCount_ = 0;
    }
  }
  return frameCount_;
}

TPxFramePlacement TImageDecoder::Placement(const TIOParamsVals& params) const { return decoder_->Placement(params); }

TLoadResult TImageDecoder::ReadFrame(int index, const TIOParamsVals& options, TPxBitmap& bitmap, TIOParamsVals& params,
                                     const TDecodeControl& control) {
  return Read(index, options, bitmap, params, false, control);
}

TLoadResult TImageDecoder::ReadInfo(int index, const TIOParamsVals& options, TIOParamsVals& params) {
  TPxBitmap scratch;
  // ReadInfo passes an empty control, so this read can be neither cancelled nor watched; the
  // scratch bitmap is discarded.
  return Read(index, options, scratch, params, true, {});
}

TLoadResult TImageDecoder::Read(int index, const TIOParamsVals& options, TPxBitmap& bitmap, TIOParamsVals& params,
                                bool paramsOnly, const TDecodeControl& control) {
  // The bitmap is freed before any check, so every failure, including a bad index, leaves it
  // empty.
  bitmap.Free();
  const int count = FrameCount();
  if (count == 0)
    return TLoadResult::Failure(byContent_ ? TLoadReason::BadData : TLoadReason::UnknownFormat, byContent_ ? fileType_ : 0,
                                "the file holds no readable image");
  if (index < 0 || index >= count)
    return TLoadResult::Failure(TLoadReason::NoSuchFrame, fileType_,
                                "there is no image " + std::to_string(index) + " (the file holds " +
                                    std::to_string(count) + ")");
  // The options are copied whole and then their file fields are cleared, so the reader sees the
  // caller's requests but nothing left from an earlier frame.
  params = options;
  params.ClearFileInfo();
  std::atomic<bool> aborting{false};
  bool cancelled = false;
  std::string error;
  auto cancelRequested = [&] { return control.cancel && control.cancel->load(std::memory_order_relaxed); };
  // Each progress report polls the cancel flag. Raising the flag sets aborting, which the reader
  // sees through the pointer handed to TPxProgress, and also sets cancelled, which ReadOutcome
  // uses to report cancellation.
  TPxProgress progress(
      [&](int percent) {
        if (cancelRequested()) {
          cancelled = true;
          aborting = true;
        }
        if (control.progress) control.progress(percent);
      },
      &aborting, &error);
  TLoadReason failReason = TLoadReason::BadData;
  // A cancel that is already raised before the read skips decoding altogether.
  if (cancelRequested()) {
    cancelled = true;
    aborting = true;
  } else {
    // Parameters-only reads allocate no picture: they report the size whatever it is.
    std::optional<TPxDecodeScope> limits;
    if (!paramsOnly) limits.emplace(DecodeLimits());
    try {
      decoder_->ReadFrame(index, bitmap, params, paramsOnly, progress);
    } catch (const TPxDataError& e) {
      progress.Fail(std::string("damaged or truncated data: ") + e.what());
    } catch (const std::bad_alloc&) {
      failReason = TLoadReason::OutOfMemory;
      progress.Fail("not enough memory for this image");
    } catch (const std::exception& e) {
      progress.Fail(e.what());
    }
    // ApplyDecodeRefusal takes a plain bool, so the atomic flag is copied out and written back
    // around the call.
    if (limits) {
      bool aborted = aborting;
      ApplyDecodeRefusal(*limits, params, aborted, error, failReason);
      aborting = aborted;
    }
  }
  // Resolutions under 2 are treated as missing and replaced with DefaultDPI, even on failed reads.
  if (params.DpiX < 2) params.DpiX = DefaultDPI;
  if (params.DpiY < 2) params.DpiY = DefaultDPI;
  params.FileName = name_;
  params.FileType = fileType_;
  // An image counts as obtained only for a full read that left the bitmap non-empty, never for a
  // parameters-only read.
  TLoadResult result = ReadOutcome(fileType_, aborting, cancelled, failReason, error, !paramsOnly && !bitmap.IsEmpty());
  // Named like a format but not readable as it: nothing recognised the content either.
  if (!byContent_ && result.status == TLoadStatus::Failed && result.reason == TLoadReason::BadData) {
    result.reason = TLoadReason::UnknownFormat;
    result.fileType = 0;
  }
  return result;
}

}  // namespace px
