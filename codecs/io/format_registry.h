#pragma once
// The format registry: one row per file format, built-in codecs and plug-in formats alike.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/frame_decoder.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Format identifiers.
enum TPxFileType : int {
  ioUnknown = 0,
  ioTIFF = 1, ioGIF = 2, ioJPEG = 3, ioPCX = 4, ioBMP = 5, ioICO = 6, ioCUR = 7, ioPNG = 8,
  ioWMF = 9, ioEMF = 10, ioTGA = 11, ioPXM = 12, ioJP2 = 13, ioJ2K = 14, ioAVI = 15, ioWBMP = 16,
  ioPS = 17, ioPDF = 18, ioDCX = 19, ioRAW = 20, ioBMPRAW = 21, ioPSD = 24, ioDICOM = 28,
  ioWEBP = 29, ioAVIF = 30, ioHEIF = 31, ioJXL = 32, ioSVG = 33,
  ioPluginFirst = 4096,
};

// Reader: fills bitmap and params from the stream; with paramsOnly only the fields.
// Signals bad data through progress.Fail() or by throwing TPxDataError.
using TPxReadRoutine = std::function<void(TPxStream&, TPxBitmap&, TIOParamsVals&, bool paramsOnly, TPxProgress&)>;
using TPxWriteRoutine = std::function<void(TPxStream&, TPxBitmap&, TIOParamsVals&, TPxProgress&)>;
using TPxTestRoutine = std::function<bool(TPxStream&)>;
using TPxCountRoutine = std::function<int(TPxStream&)>;
// Carries a file of another format over without decoding it (a JPEG into JPEG XL keeps its
// exact coefficients). Returns false, having written nothing, when it cannot.
using TPxTranscodeRoutine =
    std::function<bool(int sourceType, TPxStream& source, TPxStream& out, TIOParamsVals&, TPxProgress&)>;

// Option pages of the save-options dialog.
enum TPxOptionPage : uint16_t {
  ppJPEG = 4, ppTIFF = 8, ppGIF = 16, ppBMP = 32, ppPCX = 64, ppPNG = 128, ppTGA = 256, ppJ2000 = 512,
  ppWEBP = 1024, ppAVIF = 2048, ppJXL = 4096,
};

struct TPxFileFormatInfo {
  int FileType = 0;
  std::string FullName;
  std::string Extensions;  // upper case, ';'-separated, first is the default
  bool Internal = true;
  uint16_t OptionPages = 0;
  TPxReadRoutine ReadRoutine;    // empty: cannot be read
  TPxWriteRoutine WriteRoutine;  // empty: cannot be written
  TPxTestRoutine TestRoutine;    // plug-in content test
  TPxCountRoutine CountRoutine;  // pages/frames in a file, for multi-image formats
  TPxTranscodeRoutine TranscodeRoutine;
  TPxDecoderFactory DecoderFactory;  // per-file decoder of a multi-image format
};

// What a built-in codec module installs into its registry row.
struct TPxCodec {
  int fileType = 0;
  TPxReadRoutine read;
  TPxWriteRoutine write;
  TPxCountRoutine count;
  TPxTranscodeRoutine transcode;
  TPxDecoderFactory decoder;  // multi-image formats: frame i without walking 0..i-1
};

class TPxFormatRegistry {
 public:
  TPxFormatRegistry();  // the built-in rows, without codecs

  void Add(TPxFileFormatInfo row);
  void Remove(int fileType);
  const TPxFileFormatInfo* Find(int fileType) const;
  const TPxFileFormatInfo* FindByExtension(std::string_view extension) const;
  // The n-th (from 0) extension of a format, lower case; empty when there are fewer.
  std::string Extension(int fileType, int n) const;
  const std::vector<TPxFileFormatInfo>& Rows() const { return rows_; }

  // Built-in codecs fill their row's routines. GIF rows read and write only while the
  // matching LZW hook is installed.
  void InstallCodec(const TPxCodec& codec);
  bool CanRead(const TPxFileFormatInfo& row) const;
  bool CanWrite(const TPxFileFormatInfo& row) const;
  int PluginCount() const;

 private:
  std::vector<TPxFileFormatInfo> rows_;
};

// The process-wide registry. Written during start-up and shutdown only.
TPxFormatRegistry& FormatRegistry();

// The row's full name, for texts ("format 42" when there is no such row).
std::string FormatName(int fileType);

// Lower-cased extension of a file name with its dot (".tif"); empty when there is none.
std::string ExtractFileExt(std::string_view name);

}  // namespace px
