#pragma once
// TImageIO: the one component every read and write goes through. Bound to one bitmap,
// owns one parameter set; detects formats, dispatches to codecs, reports progress and
// carries the Aborting flag.

#include <atomic>
#include <functional>
#include <string>

#include "codecs/io/atomic_file.h"
#include "codecs/io/bitmap.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/load_result.h"
#include "codecs/io/params.h"
#include "codecs/io/stream.h"

namespace px {

class TImageIO {
 public:
  explicit TImageIO(TPxBitmap* bitmap = nullptr);
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  TPxBitmap* Bitmap() const { return bitmap_; }
  void AttachBitmap(TPxBitmap* bitmap) { bitmap_ = bitmap; }

  TIOParamsVals Params;
  // Set by a failed load or save; also set from another thread to stop a decode.
  std::atomic<bool> Aborting{false};
  // A readable reason for the last failure (empty when none is known).
  std::string LastError;

  std::function<void(TImageIO&, int percent)> OnProgress;
  std::function<void(TImageIO&)> OnFinishWork;
  // Readers keep the file's own pixel format (copied into IsNativePixelFormat per load).
  bool NativePixelFormat = false;
  // When set and raised (from any thread), a running load stops and reports Cancelled.
  const std::atomic<bool>* CancelFlag = nullptr;

  // The load every program part uses: never throws; the format is found by content, else
  // by the extension. Params holds the caller's options on entry and the file's fields
  // afterwards; the bitmap holds the image, the rows decoded before a fault when the
  // result is Damaged, and nothing when it is Failed. Aborting and LastError are set as
  // for the calls below.
  TLoadResult Load(const std::string& name);

  // The dispatcher's own entries; open failures throw EFOpenError.
  void LoadFromFile(const std::string& name);
  void LoadFromFileByExtension(const std::string& name);
  void LoadFileAs(const std::string& name, int fileType);
  void LoadFromStream(TPxStream& stream);
  void LoadStreamAs(TPxStream& stream, int fileType);
  // The per-format loaders: throw EFOpenError when the file cannot be opened.
  void LoadFormatFile(const std::string& name, int fileType);
  void LoadFormatStream(TPxStream& stream, int fileType);

  // Saving. A file save appears at its path only when the writer succeeded, so a failed
  // save never harms the old file (TPxAtomicFile); SaveExisting says what may be replaced.
  TPxExisting SaveExisting = TPxExisting::ReplaceTarget;
  void SaveToFile(const std::string& name);
  void SaveToStream(TPxStream& stream, int fileType);
  void SaveFormatFile(const std::string& name, int fileType);  // throws EFCreateError
  void SaveFormatStream(TPxStream& stream, int fileType);
  void SaveJpegFile(const std::string& name) { SaveFormatFile(name, ioJPEG); }
  void SaveBmpFile(const std::string& name) { SaveFormatFile(name, ioBMP); }
  void SavePngFile(const std::string& name) { SaveFormatFile(name, ioPNG); }
  void SaveTgaFile(const std::string& name) { SaveFormatFile(name, ioTGA); }
  void SaveTiffFile(const std::string& name) { SaveFormatFile(name, ioTIFF); }

  // Writes the file `source` as `fileType` without decoding it, when that format can carry
  // the source's data over as it is (JPEG into JPEG XL, as JXL_LosslessJPEG asks). Returns
  // false when it cannot, having written nothing; true when it was tried (Aborting then
  // tells whether it succeeded).
  bool TranscodeFile(const std::string& source, const std::string& name, int fileType);

  // Parameters only: fields filled, bitmap untouched.
  void ReadInfoFromFile(const std::string& name);
  void ReadInfoFromFileAs(const std::string& name, int fileType);
  void ReadInfoFromStream(TPxStream& stream);
  void ReadInfoFromStreamAs(TPxStream& stream, int fileType);

 private:
  void FinishWork();
  void RunReader(const TPxFileFormatInfo& row, TPxStream& stream, TPxBitmap& bitmap, bool paramsOnly);
  void RunWriter(const TPxFileFormatInfo& row, TPxStream& stream);
  void LoadPluginFile(const TPxFileFormatInfo& row, const std::string& name);
  void SavePluginFile(const TPxFileFormatInfo& row, const std::string& name);
  void Fail(const std::string& reason);
  TLoadResult LoadChecked(const std::string& name);
  TPxProgress MakeProgress();
  template <class WriteFn>
  void SaveAtomically(const std::string& name, WriteFn&& write);

  TPxBitmap* bitmap_;
  TLoadReason failReason_ = TLoadReason::BadData;  // what the last reader failure was
};

// Number of pages or frames in a file, by its extension's format.
int CountImagesInFile(const std::string& name);
// The same for a stream of a known format.
int CountImagesInStream(TPxStream& stream, int fileType);

// Downloads a URL for LoadFromFileByExtension; installed by the platform layer.
using TPxUrlDownloader = std::function<bool(const std::string& url, std::vector<uint8_t>& data, std::string& error)>;
void SetUrlDownloader(TPxUrlDownloader downloader);

// The per-format file saver chosen by SaveToFile for a file name, 0 when none.
int SaverForName(const std::string& name);

}  // namespace px
