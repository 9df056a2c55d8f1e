#pragma once
// Helpers shared by the tests: fixture paths, temporary folders, reference decoders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px::test {

// ../shared/testdata (or $PX_TESTDATA), and a path inside it.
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

// Decodes a file with ImageMagick (first frame) into RGBA; empty on failure.
RgbaImage ImageMagickDecode(const std::string& path);
// Decodes a file with Pillow (first frame) into RGBA; empty on failure.
RgbaImage PillowDecode(const std::string& path);
// Parses a PAM (P7) or PNM (P5/P6) image.
RgbaImage ParseNetpbm(const std::string& data);

// Our bitmap as RGBA (alpha plane, or 255).
RgbaImage ToRgba(const TPxBitmap& bitmap);

// Largest per-channel difference of RGB (and alpha when `withAlpha`); -1 when sizes differ.
int MaxDifference(const RgbaImage& a, const RgbaImage& b, bool withAlpha = false);

// Writes bytes to a file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// A px24RGB test pattern (gradients and blocks) of the given size.
TPxBitmap MakePattern(int width, int height, TPxPixelFormat format = px24RGB);

}  // namespace px::test
