#pragma once
// Inside codecs/io: the steps TImageIO::Load and TImageDecoder share.

#include <string>

#include "codecs/io/limits.h"
#include "codecs/io/load_result.h"
#include "codecs/io/params.h"

namespace px {

struct TSourceFormat {
  int fileType = 0;
  bool byContent = false;  // recognised by its content, not only named so
};

// The format to read `name` as: the content first (as DetectFileFormat decides it), then
// the extension. False, with the reason in `failure`, when the file cannot be read or no
// reader can take it.
bool FindSourceFormat(const std::string& name, TSourceFormat& format, TLoadResult& failure);

// The result of a read that ran: `aborted` when the reader (or the caller) stopped it.
TLoadResult ReadOutcome(int fileType, bool aborted, bool cancelled, TLoadReason failReason, const std::string& error,
                        bool hasPixels);

// After a read under `scope`: whatever the reader made of a refused allocation, or of a
// header whose size it judged implausible before allocating, the cause the user needs is
// the size. Sets `aborted`, `error` and `reason` when the limits stopped the read.
void ApplyDecodeRefusal(TPxDecodeScope& scope, const TIOParamsVals& params, bool& aborted, std::string& error,
                        TLoadReason& reason);

}  // namespace px
