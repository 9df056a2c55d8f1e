// Replays every input kept from fuzzing (fuzz/regressions/<harness>/) and every seed
// (fuzz/seeds/<harness>/) through detection and every reader: none may crash, hang or
// leak past the sanitizers.

#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace px;

// Each file is detected once. Then, for every readable format, it is fully loaded and its info is
// read. Results are ignored: only a crash, a hang or a sanitizer report fails the test.
TEST(FuzzRegressions, EveryKeptInputIsHandledByEveryReader) {
  RegisterBuiltinCodecs();
  int files = 0;
  for (const char* folder : {"regressions", "seeds"}) {
    const fs::path root = fs::path(PX_SOURCE_DIR) / "fuzz" / folder;
    // A missing folder is skipped, so a tree without fuzzing data still runs.
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const auto bytes = test::ReadFile(entry.path().string());
      SCOPED_TRACE(entry.path().string());
      TPxMemoryStream stream = TPxMemoryStream::View(bytes);
      DetectStreamFormat(stream);
      // Detection must leave the stream where it began.
      EXPECT_EQ(stream.Position(), 0);
      for (const auto& row : FormatRegistry().Rows()) {
        if (!FormatRegistry().CanRead(row)) continue;
        TPxBitmap bitmap;
        TImageIO io(&bitmap);
        // The stream is rewound before each reader, so a read that stopped partway does not shift
        // the bytes that the next call sees.
        stream.Seek(0);
        io.LoadStreamAs(stream, row.FileType);
        stream.Seek(0);
        io.ReadInfoFromStreamAs(stream, row.FileType);
      }
    }
  }
  // With no files found, the test is reported as skipped instead of passing with nothing checked.
  if (files == 0) GTEST_SKIP() << "no kept fuzzing inputs";
}
