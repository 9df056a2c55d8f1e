/*
 * Turns a load attempt into a status, reason and text. Source files are checked on disk, and their
 * format is found by content or else by extension. After a reader runs, its abort, cancel and
 * decode-limit state is folded into one TLoadResult.
 */
#include "codecs/io/load_result.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/source_format.h"

namespace px {

std::string LoadResultText(const TLoadResult& result) {
  // A specific detail from the failing step takes precedence over the generic text for the reason.
  if (!result.detail.empty()) return result.detail;
  switch (result.reason) {
    case TLoadReason::None: return "";
    case TLoadReason::NotFound: return "the file does not exist";
    case TLoadReason::NotAFile: return "not a regular file";
    case TLoadReason::CannotOpen: return "the file cannot be opened";
    case TLoadReason::UnknownFormat: return "unknown file type";
    case TLoadReason::NoReader: return "no reader for " + FormatName(result.fileType);
    case TLoadReason::BadData: return "the image could not be read";
    case TLoadReason::OutOfMemory: return "not enough memory for this image";
    case TLoadReason::NoSuchFrame: return "there is no such page or frame";
    case TLoadReason::Cancelled: return "cancelled";
  }
  return "";
}

TLoadReason CheckSourceFile(const std::string& name, std::string& detail) {
  struct stat st {};
  if (name.empty()) {
    detail = std::strerror(ENOENT);
    return TLoadReason::NotFound;
  }
  if (::stat(name.c_str(), &st) != 0) {
    const int err = errno;
    detail = std::strerror(err);
    // ENOTDIR means a path component is not a directory, and it is reported as not found, the same
    // as ENOENT.
    return err == ENOENT || err == ENOTDIR ? TLoadReason::NotFound : TLoadReason::CannotOpen;
  }
  if (S_ISDIR(st.st_mode)) {
    detail = "is a directory";
    return TLoadReason::NotAFile;
  }
  if (!S_ISREG(st.st_mode)) {
    detail = "not a regular file";
    return TLoadReason::NotAFile;
  }
  // This check comes after the type checks, so directories and devices report NotAFile rather than
  // a permission error.
  if (::access(name.c_str(), R_OK) != 0) {
    detail = std::strerror(errno);
    return TLoadReason::CannotOpen;
  }
  return TLoadReason::None;
}

bool FindSourceFormat(const std::string& name, TSourceFormat& format, TLoadResult& failure) {
  std::string detail;
  if (const TLoadReason why = CheckSourceFile(name, detail); why != TLoadReason::None) {
    failure = TLoadResult::Failure(why, 0, detail);
    return false;
  }
  const TPxFormatRegistry& registry = FormatRegistry();
  const int content = DetectFileFormat(name, false);
  const TPxFileFormatInfo* row = nullptr;
  // Content detection takes precedence over the extension; the extension is consulted only when
  // the content is unrecognised.
  if (content != ioUnknown) {
    row = registry.Find(content);
  } else {
    const std::string ext = ExtractFileExt(name);
    row = ext.empty() ? nullptr : registry.FindByExtension(ext);
    if (!row) {
      failure = TLoadResult::Failure(TLoadReason::UnknownFormat, 0, "unknown file type");
      return false;
    }
  }
  // A recognised content type that has no registry row keeps its detected id, so the failure names
  // that format.
  const int id = row ? row->FileType : content;
  if (!row || !registry.CanRead(*row)) {
    failure = TLoadResult::Failure(TLoadReason::NoReader, id, "no reader for " + FormatName(id));
    return false;
  }
  format = {id, content != ioUnknown};
  return true;
}

TLoadResult ReadOutcome(int fileType, bool aborted, bool cancelled, TLoadReason failReason, const std::string& error,
                        bool hasPixels) {
  if (!aborted) return {TLoadStatus::Ok, TLoadReason::None, fileType, {}};
  // Cancellation outranks damage, so a cancelled decode is never reported as Damaged, even when
  // rows were decoded.
  if (cancelled) return TLoadResult::Failure(TLoadReason::Cancelled, fileType);
  return {hasPixels ? TLoadStatus::Damaged : TLoadStatus::Failed, failReason, fileType, error};
}

void ApplyDecodeRefusal(TPxDecodeScope& scope, const TIOParamsVals& params, bool& aborted, std::string& error,
                        TLoadReason& reason) {
  bool refused = !scope.Refusal().empty();
  // A reader that aborted without checking sizes is re-checked with the parsed header size at one
  // byte per pixel, which records a refusal when the pixel count is over the limit.
  if (!refused && aborted && params.Width > 0 && params.Height > 0)
    refused = !DecodeSizeAllowed(static_cast<uint64_t>(params.Width), static_cast<uint64_t>(params.Height), 1);
  if (!refused) return;
  aborted = true;
  error = scope.Refusal();
  reason = TLoadReason::OutOfMemory;
}

}  // namespace px
