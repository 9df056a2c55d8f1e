/*
 * Loads JPEG 2000 images for the tests through TImageIO and gathers the bitmap, the abort flag,
 * the last error and the parameters into one Loaded value. It also builds a reference decoding by
 * running opj_decompress into a temporary Netpbm file and parsing it back.
 */
#include "tests/codecs/jpeg2000/j2k_test_util.h"

namespace px::j2ktest {

Loaded LoadFile(const std::string& path) {
  Loaded r;
  TImageIO io(&r.bitmap);
  io.LoadFromFile(path);
  // The abort flag and error are read after the load returns, so a failed load still yields a
  // Loaded holding whatever the bitmap received.
  r.aborted = io.Aborting;
  r.error = io.LastError;
  r.params = io.Params;
  return r;
}

Loaded LoadBytes(const std::vector<uint8_t>& bytes, int fileType) {
  Loaded r;
  TImageIO io(&r.bitmap);
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(s, fileType);
  r.aborted = io.Aborting;
  r.error = io.LastError;
  r.params = io.Params;
  return r;
}

test::RgbaImage OpjReference(const std::string& path) {
  if (!test::HaveTool("opj_decompress")) return {};
  test::TempDir dir;
  const std::string out = dir.file("ref.pnm");
  int status = 0;
  test::RunCommand("opj_decompress -upsample -i " + test::ShellQuote(path) + " -o " + test::ShellQuote(out) +
                       " >/dev/null 2>&1",
                   &status);
  if (status != 0) return {};
  const auto bytes = test::ReadFile(out);
  return test::ParseNetpbm(std::string(bytes.begin(), bytes.end()), test::TNetpbmScale::ByPrecision);
}

}  // namespace px::j2ktest
