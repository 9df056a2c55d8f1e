#pragma once
// Swaps a format's routines for the life of a scope (a writer that fails, a reader from an
// outside tool) and puts every routine of the row back when the scope ends, also when
// the test fails half way, so that no later test runs against the swapped codec.

#include "codecs/io/format_registry.h"

namespace px::test {

class TScopedCodec {
 public:
  explicit TScopedCodec(const TPxCodec& codec) {
    if (const TPxFileFormatInfo* row = FormatRegistry().Find(codec.fileType))
      saved_ = {row->FileType,       row->ReadRoutine,      row->WriteRoutine,
                row->CountRoutine,   row->TranscodeRoutine, row->DecoderFactory};
    saved_.fileType = codec.fileType;
    FormatRegistry().InstallCodec(codec);
  }
  ~TScopedCodec() { FormatRegistry().InstallCodec(saved_); }
  TScopedCodec(const TScopedCodec&) = delete;
  TScopedCodec& operator=(const TScopedCodec&) = delete;

 private:
  TPxCodec saved_;
};

}  // namespace px::test
