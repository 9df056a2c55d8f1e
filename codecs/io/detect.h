#pragma once
// Recognising a file's format by its content and by its extension.

#include <functional>
#include <string>

#include "codecs/io/stream.h"

namespace px {

// Content detection; 0 when nothing is recognised. The stream position is unchanged
// and no exception leaves it.
int DetectStreamFormat(TPxStream& stream);

// Content detection of a file, then the extension rules (verify: the extension must agree).
int DetectFileFormat(const std::string& name, bool verify);

// True when the file's extension has a registry row that can be read.
bool HasReaderForName(const std::string& name);

// The camera recogniser of the RAW plug-in host: the last detection step.
void SetCameraRawRecognizer(std::function<bool(TPxStream&)> recognizer);

// The structural tests, also used by codecs to validate what they are given.
bool IsTiffStructure(TPxStream& stream);
bool IsCameraRawTiff(TPxStream& stream);

}  // namespace px
