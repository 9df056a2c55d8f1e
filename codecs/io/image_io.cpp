/*
 * Implements TImageIO, which loads into, saves from and reads parameters for one borrowed bitmap
 * through the format registry. Loads pick a format by content first and fall back to the file's
 * extension. Built-in rows go through LoadFormatStream, plug-in rows through LoadPluginFile or
 * LoadStreamAs, and every reader runs inside RunReader. Outcomes travel through the public
 * Aborting and LastError fields, which Fail sets, and through failReason_, which Load turns into a
 * TLoadResult. Saves to files go through SaveAtomically, which commits the file only when nothing
 * failed.
 */
#include "codecs/io/image_io.h"

#include <cstring>
#include <new>
#include <optional>

#include "codecs/io/atomic_file.h"
#include "codecs/io/detect.h"
#include "codecs/io/errors.h"
#include "codecs/io/limits.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/source_format.h"
#include "codecs/io/text.h"

namespace px {

namespace {

// Stays empty until SetUrlDownloader installs one, and URL loads fail while it is empty.
TPxUrlDownloader& UrlDownloader() {
  static TPxUrlDownloader downloader;
  return downloader;
}

bool IsUrl(const std::string& name) {
  const std::string lower = LowerAscii(name.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("ftp://");
}

// Built-in identifiers that have no per-format loader of their own.
bool HasNoLoader(int id) { return id == ioPS || id == ioPDF; }

struct SaverExtension {
  const char* ext;
  int id;
};
// This table is checked before the registry, and its entries are returned without CanWrite being
// consulted. ".win" appears only here.
constexpr SaverExtension kSavers[] = {
    {".jpg", ioJPEG}, {".jpeg", ioJPEG}, {".jpe", ioJPEG}, {".jif", ioJPEG}, {".jp2", ioJP2}, {".j2k", ioJ2K},
    {".jpc", ioJ2K}, {".j2c", ioJ2K}, {".pcx", ioPCX}, {".dcx", ioDCX}, {".gif", ioGIF}, {".tif", ioTIFF},
    {".tiff", ioTIFF}, {".fax", ioTIFF}, {".g3f", ioTIFF}, {".g3n", ioTIFF}, {".png", ioPNG}, {".bmp", ioBMP},
    {".dib", ioBMP}, {".rle", ioBMP}, {".tga", ioTGA}, {".targa", ioTGA}, {".vda", ioTGA}, {".icb", ioTGA},
    {".vst", ioTGA}, {".win", ioTGA}, {".pxm", ioPXM}, {".pbm", ioPXM}, {".pgm", ioPXM}, {".ppm", ioPXM},
    {".ico", ioICO}, {".wbmp", ioWBMP}, {".ps", ioPS}, {".eps", ioPS}, {".pdf", ioPDF}, {".psd", ioPSD},
};


}  // namespace

void SetUrlDownloader(TPxUrlDownloader downloader) { UrlDownloader() = std::move(downloader); }

// SaverForName("a.TIFF") gives ioTIFF from the table. An extension missing from the table is taken
// only from a built-in row that can write, so plug-in rows give ioUnknown here.
int SaverForName(const std::string& name) {
  const std::string ext = ExtractFileExt(name);
  if (ext.empty()) return ioUnknown;
  for (const auto& s : kSavers)
    if (ext == s.ext) return s.id;
  const TPxFileFormatInfo* row = FormatRegistry().FindByExtension(ext);
  if (row && row->Internal && FormatRegistry().CanWrite(*row)) return row->FileType;
  return ioUnknown;
}

TImageIO::TImageIO(TPxBitmap* bitmap) : bitmap_(bitmap) { Params.ResetAllParameters(bitmap); }

// The callback polls CancelFlag on every report and raises Aborting when the flag is set. The
// progress object also gets pointers to Aborting and LastError, so readers and writers share them.
TPxProgress TImageIO::MakeProgress() {
  return TPxProgress(
      [this](int p) {
        if (CancelFlag && CancelFlag->load(std::memory_order_relaxed)) Aborting = true;
        if (OnProgress) OnProgress(*this, p);
      },
      &Aborting, &LastError);
}

// Reports 100 percent before OnFinishWork, even after a failure.
void TImageIO::FinishWork() {
  if (OnProgress) OnProgress(*this, 100);
  if (OnFinishWork) OnFinishWork(*this);
}

// Keeps the first reason given: later failures set Aborting but leave LastError as it is.
void TImageIO::Fail(const std::string& reason) {
  Aborting = true;
  if (LastError.empty()) LastError = reason;
}

void TImageIO::RunReader(const TPxFileFormatInfo& row, TPxStream& stream, TPxBitmap& bitmap, bool paramsOnly) {
  TPxProgress progress = MakeProgress();
  // Parameters-only reads allocate no picture: they report the size whatever it is.
  std::optional<TPxDecodeScope> limits;
  if (!paramsOnly) limits.emplace(DecodeLimits());
  try {
    row.ReadRoutine(stream, bitmap, Params, paramsOnly, progress);
  } catch (const TPxDataError& e) {
    Fail(std::string("damaged or truncated data: ") + e.what());
  } catch (const std::bad_alloc&) {
    failReason_ = TLoadReason::OutOfMemory;
    Fail("not enough memory for this image");
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  // ApplyDecodeRefusal takes a plain bool, so Aborting is copied out and written back around the
  // call.
  if (!limits) return;
  bool aborted = Aborting;
  ApplyDecodeRefusal(*limits, Params, aborted, LastError, failReason_);
  Aborting = aborted;
}

void TImageIO::RunWriter(const TPxFileFormatInfo& row, TPxStream& stream) {
  TPxProgress progress = MakeProgress();
  try {
    row.WriteRoutine(stream, *bitmap_, Params, progress);
    // The flush sits inside the try so that a failed flush is reported through Fail like any
    // writer error.
    stream.Flush();
  } catch (const std::bad_alloc&) {
    Fail("not enough memory to write this image");
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// ---- loading ----

void TImageIO::LoadFormatStream(TPxStream& stream, int fileType) {
  // Every load resets the shared state first. With no bitmap, the load only reports completion and
  // leaves Aborting false and LastError empty.
  Aborting = false;
  LastError.clear();
  if (!bitmap_) {
    FinishWork();
    return;
  }
  Params.ClearFileInfo();
  bitmap_->RemoveAlpha();
  Params.IsNativePixelFormat = NativePixelFormat;
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  if (!row || !FormatRegistry().CanRead(*row)) {
    Fail("no reader for " + FormatName(fileType));
  } else {
    RunReader(*row, stream, *bitmap_, false);
  }
  if (Params.DpiX < 2) Params.DpiX = DefaultDPI;
  if (Params.DpiY < 2) Params.DpiY = DefaultDPI;
  // FileName is cleared here. LoadFormatFile sets it only after this returns, so FinishWork's
  // callbacks still see it empty.
  Params.FileName.clear();
  Params.FileType = fileType;
  FinishWork();
}

// The file is opened before LoadFormatStream runs, so a failure to open throws out of here instead
// of going through Fail.
void TImageIO::LoadFormatFile(const std::string& name, int fileType) {
  TPxFileStream file(name, TPxFileStream::Mode::Read);
  LoadFormatStream(file, fileType);
  Params.FileName = name;
}

void TImageIO::LoadPluginFile(const TPxFileFormatInfo& row, const std::string& name) {
  Params.FileName.clear();
  Params.FileType = 0;
  Params.ClearFileInfo();
  LastError.clear();
  if (!row.ReadRoutine) {
    Fail("no reader for " + row.FullName);
    FinishWork();
    return;
  }
  // Aborting stays raised while the file is opened, so a missing bitmap or a throwing open leaves
  // the load marked failed.
  Aborting = true;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  TPxFileStream file(name, TPxFileStream::Mode::Read);
  Aborting = false;
  Params.FileName = name;
  Params.FileType = row.FileType;
  Params.IsNativePixelFormat = NativePixelFormat;
  RunReader(row, file, *bitmap_, false);
  FinishWork();
}

// A URL is downloaded into memory, identified by its content only and read through LoadStreamAs. A
// local name is resolved by the registry's extension lookup.
void TImageIO::LoadFromFileByExtension(const std::string& name) {
  LastError.clear();
  if (!bitmap_ || name.empty()) {
    Fail(name.empty() ? "no file name" : "no bitmap");
    FinishWork();
    return;
  }
  if (IsUrl(name)) {
    std::vector<uint8_t> data;
    std::string error;
    if (!UrlDownloader()) {
      Fail("loading from a URL is not available");
      FinishWork();
      return;
    }
    if (!UrlDownloader()(name, data, error)) {
      Fail(error.empty() ? "download failed" : error);
      FinishWork();
      return;
    }
    TPxMemoryStream mem(std::move(data));
    const int id = DetectStreamFormat(mem);
    if (id == ioUnknown) {
      Fail("the downloaded data is not an image this program reads");
      FinishWork();
      return;
    }
    // FileName is set after LoadStreamAs returns, and so after its FinishWork has already run.
    LoadStreamAs(mem, id);
    Params.FileName = name;
    return;
  }
  const std::string ext = ExtractFileExt(name);
  const TPxFileFormatInfo* row = ext.empty() ? nullptr : FormatRegistry().FindByExtension(ext);
  if (!row) {
    Fail("unknown file type");
    FinishWork();
    return;
  }
  // PS and PDF rows count as write-only. They go through LoadPluginFile with the reader removed
  // and fail with "no reader for" followed by the format name.
  if (row->Internal && !HasNoLoader(row->FileType)) {
    LoadFormatFile(name, row->FileType);
    return;
  }
  if (row->Internal) {
    // Write-only formats: behave like a plug-in row without a reader.
    TPxFileFormatInfo noReader = *row;
    noReader.ReadRoutine = nullptr;
    LoadPluginFile(noReader, name);
    return;
  }
  LoadPluginFile(*row, name);
}

// Dispatches by row: plug-ins go through LoadPluginFile, PS and PDF go back to the extension path,
// and other built-in rows are read as the given type even when the extension names another format.
void TImageIO::LoadFileAs(const std::string& name, int fileType) {
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  if (!row) {
    // Content recognised without a reader (a camera RAW file when the RAW library is not
    // there): a failure, never the previous image reported as loaded.
    LastError.clear();
    Fail(fileType == ioRAW ? "no reader for camera RAW files" : "no reader for " + FormatName(fileType));
    FinishWork();
    return;
  }
  if (!row->Internal) {
    LoadPluginFile(*row, name);
  } else if (HasNoLoader(fileType)) {
    LoadFromFileByExtension(name);
  } else {
    LoadFormatFile(name, fileType);
  }
}

void TImageIO::LoadFromFile(const std::string& name) {
  const int id = DetectFileFormat(name, false);
  if (id != ioUnknown) LoadFileAs(name, id);
  else LoadFromFileByExtension(name);
}

void TImageIO::LoadStreamAs(TPxStream& stream, int fileType) {
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  // An unknown type returns silently: Aborting, LastError and the callbacks are all left
  // untouched.
  if (!row) return;
  if (row->Internal) {
    LoadFormatStream(stream, fileType);
    return;
  }
  Params.FileName.clear();
  Params.FileType = 0;
  Params.ClearFileInfo();
  Aborting = false;
  LastError.clear();
  if (!row->ReadRoutine || !bitmap_) {
    Fail("no reader for " + row->FullName);
  } else {
    Params.FileType = fileType;
    Params.IsNativePixelFormat = NativePixelFormat;
    RunReader(*row, stream, *bitmap_, false);
  }
  FinishWork();
}

void TImageIO::LoadFromStream(TPxStream& stream) {
  const int id = DetectStreamFormat(stream);
  const TPxFileFormatInfo* row = id == ioUnknown ? nullptr : FormatRegistry().Find(id);
  if (!row || !FormatRegistry().CanRead(*row)) {
    // Nothing read: a failure, never the previous image reported as loaded.
    Params.FileName.clear();
    Params.FileType = 0;
    LastError.clear();
    Fail(id == ioUnknown ? "unknown file type" : "no reader for " + FormatName(id));
    FinishWork();
    return;
  }
  LoadStreamAs(stream, id);
}

// Turns exceptions from LoadChecked into results: an open error becomes CannotOpen, a memory
// failure OutOfMemory, anything else BadData. A failed result raises Aborting, fills LastError if
// it is empty, and frees the bitmap unless the result says an image was obtained.
TLoadResult TImageIO::Load(const std::string& name) {
  TLoadResult result;
  try {
    result = LoadChecked(name);
  } catch (const EFOpenError& e) {
    result = TLoadResult::Failure(TLoadReason::CannotOpen, 0, e.what());
  } catch (const std::bad_alloc&) {
    result = TLoadResult::Failure(TLoadReason::OutOfMemory, 0, "not enough memory for this image");
  } catch (const std::exception& e) {
    result = TLoadResult::Failure(TLoadReason::BadData, 0, e.what());
  }
  if (!result.Ok()) {
    Aborting = true;
    if (LastError.empty()) LastError = LoadResultText(result);
    if (!result.HasImage() && bitmap_) bitmap_->Free();
  }
  return result;
}

TLoadResult TImageIO::LoadChecked(const std::string& name) {
  Aborting = false;
  LastError.clear();
  // failReason_ starts as BadData for each load; RunReader and ApplyDecodeRefusal may change it.
  failReason_ = TLoadReason::BadData;
  if (!bitmap_) return TLoadResult::Failure(TLoadReason::BadData, 0, "no bitmap to load into");
  // Whatever the bitmap held before is not this file's.
  bitmap_->Free();
  // For a URL, a BadData failure that leaves FileType at 0, as after a failed download or
  // detection, is reported as CannotOpen.
  if (IsUrl(name)) {
    Params.FileType = 0;
    LoadFromFileByExtension(name);
    TLoadResult result = ReadOutcome(Params.FileType, Aborting, false, failReason_, LastError, !bitmap_->IsEmpty());
    if (Params.FileType == 0 && result.reason == TLoadReason::BadData) result.reason = TLoadReason::CannotOpen;
    return result;
  }
  TSourceFormat format;
  TLoadResult failure;
  if (!FindSourceFormat(name, format, failure)) {
    Params.FileType = 0;
    FinishWork();
    return failure;
  }
  if (format.byContent) LoadFileAs(name, format.fileType);
  else LoadFromFileByExtension(name);
  // Cancellation counts only if the flag is still raised once the read has returned.
  const bool cancelled = CancelFlag && CancelFlag->load();
  TLoadResult result = ReadOutcome(format.fileType, Aborting, cancelled, failReason_, LastError, !bitmap_->IsEmpty());
  // Named like a format but not readable as it: nothing recognised the content either.
  if (!format.byContent && result.status == TLoadStatus::Failed && result.reason == TLoadReason::BadData) {
    result.reason = TLoadReason::UnknownFormat;
    result.fileType = 0;
  }
  return result;
}

// ---- parameters only ----

void TImageIO::ReadInfoFromStreamAs(TPxStream& stream, int fileType) {
  // Parameter reads never call FinishWork, so OnProgress gets no final 100 and OnFinishWork is not
  // called.
  Aborting = false;
  LastError.clear();
  Params.ClearFileInfo();
  Params.IsNativePixelFormat = NativePixelFormat;
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  if (!row || !FormatRegistry().CanRead(*row)) {
    Fail("no reader for " + FormatName(fileType));
    Params.FileType = 0;
    return;
  }
  // The reader writes into a throwaway bitmap, so the caller's bitmap stays untouched; no decode
  // limits apply to this read.
  TPxBitmap scratch;
  RunReader(*row, stream, scratch, true);
  if (Params.DpiX < 2) Params.DpiX = DefaultDPI;
  if (Params.DpiY < 2) Params.DpiY = DefaultDPI;
  Params.FileName.clear();
  Params.FileType = fileType;
}

void TImageIO::ReadInfoFromFileAs(const std::string& name, int fileType) {
  TPxFileStream file(name, TPxFileStream::Mode::Read);
  ReadInfoFromStreamAs(file, fileType);
  // FileName is set after ReadInfoFromStreamAs returns, so even a failed read reports this name.
  Params.FileName = name;
}

void TImageIO::ReadInfoFromStream(TPxStream& stream) {
  const int id = DetectStreamFormat(stream);
  if (id == ioUnknown) {
    Fail("unknown file type");
    Params.FileType = 0;
    return;
  }
  ReadInfoFromStreamAs(stream, id);
}

void TImageIO::ReadInfoFromFile(const std::string& name) {
  // Exceptions here, including a failure to open the file, become Fail with their message, whereas
  // ReadInfoFromFileAs lets them through.
  try {
    const int id = DetectFileFormat(name, true);
    if (id == ioUnknown) {
      Fail("unknown file type");
      Params.FileType = 0;
      return;
    }
    ReadInfoFromFileAs(name, id);
  } catch (const std::exception& e) {
    Fail(e.what());
    Params.FileType = 0;
  }
}

// ---- saving ----

template <class WriteFn>
void TImageIO::SaveAtomically(const std::string& name, WriteFn&& write) {
  // Commits only if nothing raised Aborting during the write. An exception from the write or from
  // Commit goes to Fail.
  TPxAtomicFile file(name, SaveExisting);
  try {
    write(file.Stream());
    if (!Aborting) file.Commit();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

void TImageIO::SaveFormatStream(TPxStream& stream, int fileType) {
  Aborting = false;
  LastError.clear();
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  if (!bitmap_ || bitmap_->IsEmpty()) {
    Fail("there is no image to save");
  } else if (!row || !FormatRegistry().CanWrite(*row)) {
    Fail("no writer for " + FormatName(fileType));
  } else {
    RunWriter(*row, stream);
  }
  // Params name the type even when nothing was written, and FileName is cleared because a stream
  // has no file name.
  Params.FileName.clear();
  Params.FileType = fileType;
  FinishWork();
}

// Plug-in rows are written directly without CanWrite; built-in and unknown types go through
// SaveFormatStream.
void TImageIO::SaveToStream(TPxStream& stream, int fileType) {
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  if (row && !row->Internal) {
    Aborting = false;
    LastError.clear();
    if (!row->WriteRoutine || !bitmap_ || bitmap_->IsEmpty()) Fail("no writer for " + row->FullName);
    else RunWriter(*row, stream);
    FinishWork();
    return;
  }
  SaveFormatStream(stream, fileType);
}

void TImageIO::SaveFormatFile(const std::string& name, int fileType) {
  Aborting = false;
  LastError.clear();
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  if (!bitmap_ || bitmap_->IsEmpty()) {
    Fail("there is no image to save");
  } else if (!row || !FormatRegistry().CanWrite(*row)) {
    Fail("no writer for " + FormatName(fileType));
  } else {
    SaveAtomically(name, [&](TPxStream& s) { RunWriter(*row, s); });
  }
  Params.FileName = name;
  Params.FileType = fileType;
  FinishWork();
}

void TImageIO::SavePluginFile(const TPxFileFormatInfo& row, const std::string& name) {
  Aborting = false;
  LastError.clear();
  if (!bitmap_ || bitmap_->IsEmpty()) {
    Fail("there is no image to save");
    FinishWork();
    return;
  }
  // Plug-in writers only ever get px1g or px24RGB bitmaps. Any other format is converted in place,
  // which changes the caller's bitmap.
  if (bitmap_->PixelFormat() != px1g && bitmap_->PixelFormat() != px24RGB &&
      !ConvertPixelFormatInPlace(*bitmap_, px24RGB)) {
    Fail("not enough memory to convert the image");
    FinishWork();
    return;
  }
  Params.FileName = name;
  Params.FileType = row.FileType;
  SaveAtomically(name, [&](TPxStream& s) { RunWriter(row, s); });
  Params.FileName = name;
  Params.FileType = row.FileType;
  FinishWork();
}

void TImageIO::SaveToFile(const std::string& name) {
  // An empty name returns without touching any state or calling FinishWork.
  if (name.empty()) return;
  const int id = SaverForName(name);
  if (id != ioUnknown) {
    SaveFormatFile(name, id);
    return;
  }
  // An extension that SaverForName rejects can still reach a plug-in writer through the registry's
  // first matching row.
  const std::string ext = ExtractFileExt(name);
  const TPxFileFormatInfo* row = ext.empty() ? nullptr : FormatRegistry().FindByExtension(ext);
  if (row && !row->Internal && row->WriteRoutine) {
    SavePluginFile(*row, name);
    return;
  }
  LastError.clear();
  Fail(row ? "no writer for " + row->FullName : "unknown file type");
  FinishWork();
}

bool TImageIO::TranscodeFile(const std::string& source, const std::string& name, int fileType) {
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  // Every false return leaves no file, and the ones after this point also clear Aborting and
  // LastError without calling any callback.
  if (!row || !row->TranscodeRoutine || name.empty()) return false;
  const int sourceType = DetectFileFormat(source, false);
  if (sourceType == ioUnknown) return false;
  // Into memory first: a source the format cannot take must leave no file behind.
  TPxMemoryStream encoded;
  Aborting = false;
  LastError.clear();
  TPxProgress progress = MakeProgress();
  bool done = false;
  try {
    TPxFileStream in(source, TPxFileStream::Mode::Read);
    done = row->TranscodeRoutine(sourceType, in, encoded, Params, progress);
  } catch (const std::exception&) {
    done = false;
  }
  if (!done || Aborting) {
    Aborting = false;
    LastError.clear();
    return false;
  }
  SaveAtomically(name, [&](TPxStream& s) { s.Write(encoded.Bytes().data(), encoded.Bytes().size()); });
  Params.FileName = name;
  Params.FileType = fileType;
  FinishWork();
  return true;
}

// An unknown type gives 0, a row without a counter holds one image, and a counter that throws
// gives 0.
int CountImagesInStream(TPxStream& stream, int fileType) {
  const TPxFileFormatInfo* row = FormatRegistry().Find(fileType);
  if (!row) return 0;
  if (!row->CountRoutine) return 1;
  try {
    return row->CountRoutine(stream);
  } catch (const std::exception&) {
    return 0;
  }
}

int CountImagesInFile(const std::string& name) {
  const std::string ext = ExtractFileExt(name);
  const TPxFileFormatInfo* row = ext.empty() ? nullptr : FormatRegistry().FindByExtension(ext);
  // Video files, and files of no known extension, are counted as the videos they may be.
  const bool video = !row || row->FileType == ioAVI;
  // A known non-video row without a counter returns 1 without opening the file, so even a missing
  // file counts as one image.
  if (!video && !row->CountRoutine) return 1;
  try {
    TPxFileStream file(name, TPxFileStream::Mode::Read);
    if (video) {
      // A file with no known extension is counted only if its content is AVI; anything else gives
      // 0.
      if (!row && DetectStreamFormat(file) != ioAVI) return 0;
      row = FormatRegistry().Find(ioAVI);
      if (!row || !row->CountRoutine) return 0;
    }
    return CountImagesInStream(file, row->FileType);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace px
