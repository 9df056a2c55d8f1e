#pragma once
// Helpers shared by the tests: fixture paths, temporary folders, reference decoders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/stream.h"

namespace px::test {

// tests/data (or $PX_TESTDATA), and a path inside it. A path that does not exist skips the
// running test with a message naming it (call it on the test's own thread).
std::filesystem::path TestData(const std::string& relative = "");

// A fresh folder removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// An image as 8-bit RGBA, row-major, top-down.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes per pixel
  bool empty() const { return width == 0 || height == 0; }
};

// Runs a shell command; returns its standard output, and its exit status in `status`.
std::string RunCommand(const std::string& command, int* status = nullptr);
bool HaveTool(const std::string& tool);
std::string ShellQuote(const std::string& s);

// A helper process for the length of a test (a loopback server, a message bus): started
// with `argv` (no shell), its first line of standard output read, killed when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Running() const { return pid_ > 0; }
  // The first line it printed (without the newline); empty when it printed none.
  const std::string& FirstLine() const { return firstLine_; }

 private:
  int pid_ = -1;
  int output_ = -1;
  std::string firstLine_;
};

// /usr/bin/python3 when present (it has the distribution's modules), else python3.
std::string SystemPython();

// Decodes a file with ImageMagick (first frame) into RGBA; empty on failure.
RgbaImage ImageMagickDecode(const std::string& path);
// Decodes a file with Pillow (first frame) into RGBA; empty on failure.
RgbaImage PillowDecode(const std::string& path);
// The same for many files in one Pillow process (16-bit gray as its high bytes, where
// Pillow's own conversion would clip); empty entries where Pillow fails.
std::vector<RgbaImage> PillowDecodeAll(const std::vector<std::string>& paths);
// How samples with a maximum other than 255 become 8 bits: scaled by the maximum (what the
// format means), or shifted by their bit precision (how JPEG 2000 tools write them).
enum class TNetpbmScale { ByMaxval, ByPrecision };
// Parses a PAM (P7) or binary PNM (P4/P5/P6) image.
RgbaImage ParseNetpbm(const std::string& data, TNetpbmScale scale = TNetpbmScale::ByMaxval);

// Our bitmap as RGBA (alpha plane, or 255).
RgbaImage ToRgba(const TPxBitmap& bitmap);

// Images of different sizes (or an empty one) are never close: both differences are then
// kSizeMismatch, beyond any 8-bit difference, so "difference <= tolerance" fails.
constexpr int kSizeMismatch = 1000;
// Largest per-channel difference of RGB (and alpha when `withAlpha`).
int MaxDifference(const RgbaImage& a, const RgbaImage& b, bool withAlpha = false);
// Mean absolute difference of the RGB channels.
double MeanDifference(const RgbaImage& a, const RgbaImage& b);

// Writes bytes to a file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// A write-only stream that fails (TPxWriteError) once more than `limit` bytes are written.
class FailingStream : public TPxStream {
 public:
  explicit FailingStream(size_t limit) : limit_(limit) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t n) override;
  void Seek(int64_t p) override { pos_ = p; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return static_cast<int64_t>(written_); }

 private:
  size_t limit_;
  size_t written_ = 0;
  int64_t pos_ = 0;
};

// A px24RGB test pattern (gradients and blocks) of the given size.
TPxBitmap MakePattern(int width, int height, TPxPixelFormat format = px24RGB);

}  // namespace px::test
