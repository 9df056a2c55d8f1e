#pragma once
// Pictures made and decoded by the independent command-line tools, for the codec tests
// that compare against them.

#include <gtest/gtest.h>

#include <string>

#include <filesystem>

#include "codecs/io/image_decoder.h"
#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"

namespace px::test {

// Runs a shell command and reports whether it succeeded (its output is discarded).
inline bool Shell(const std::string& command) {
  int status = -1;
  RunCommand("(" + command + ") >/dev/null 2>&1", &status);
  return status == 0;
}

// An 8-bit PNG source of `width` x `height`: two crossing gradients and a disc, with a
// half-transparent band when `alpha` is set.
inline std::string MakeSourcePng(const TempDir& dir, const std::string& name, int width, int height, bool alpha) {
  const std::string path = dir.file(name);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string cmd = "convert -size " + size + " gradient:'#d02010'-'#1040e0' \\( -size " + size +
                    " gradient:'#ffffff'-'#000000' -rotate 90 -resize " + size + "! \\) -compose multiply -composite" +
                    " -fill '#30c060' -draw 'circle " + std::to_string(width / 2) + "," + std::to_string(height / 2) + " " +
                    std::to_string(width / 2) + "," + std::to_string(height / 5) + "'";
  if (alpha)
    cmd += " -alpha set -region " + std::to_string(width) + "x" + std::to_string(height / 3) + "+0+0 -channel A -evaluate set 40% +channel +region";
  cmd += " -depth 8 PNG32:" + ShellQuote(path);
  if (!alpha) cmd.replace(cmd.find("PNG32:"), 6, "PNG24:");
  return Shell(cmd) ? path : "";
}

// Three 48 x 32 frames for animations (f0.png..f2.png in `dir`): a square that moves, a
// fully transparent band in the middle frame, a plain last frame. Alpha is 0 or 255 only.
inline bool MakeAnimationFrames(const TempDir& dir) {
  return Shell("convert -size 48x32 xc:'#c03020' -fill '#2040d0' -draw 'rectangle 4,4 20,16' PNG32:" + dir.file("f0.png")) &&
         Shell("convert -size 48x32 xc:'#c03020' -fill '#2040d0' -draw 'rectangle 20,10 36,22' \\( -size 48x8 xc:none \\)"
               " -geometry +0+24 -compose copy -composite PNG32:" + dir.file("f1.png")) &&
         Shell("convert -size 48x32 xc:'#20a040' PNG32:" + dir.file("f2.png"));
}
// The frames above as a lossless WebP animation (img2webp) shown 120, 300 and 80 ms, and
// as a lossless AVIF sequence (avifenc) with the same times.
inline bool MakeWebpAnimation(const TempDir& dir, const std::string& path) {
  return Shell("img2webp -loop 0 -lossless -d 120 " + dir.file("f0.png") + " -d 300 " + dir.file("f1.png") + " -d 80 " +
               dir.file("f2.png") + " -o " + ShellQuote(path));
}
inline bool MakeAvifSequence(const TempDir& dir, const std::string& path) {
  return Shell("avifenc -l -s 9 -j 1 --timescale 100 --duration 12 " + dir.file("f0.png") + " --duration 30 " +
               dir.file("f1.png") + " --duration 8 " + dir.file("f2.png") + " " + ShellQuote(path));
}
// Colour under fully transparent pixels is the encoder's choice: cleared for comparisons.
inline RgbaImage ClearTransparent(RgbaImage image) {
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i + 3] == 0) image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 0;
  return image;
}

// An animation of the frames above, opened once: frames come in any order from what was
// parsed (the file is emptied after opening), composed, with their own display times.
inline void ExpectOpenFileServesTheFramesInAnyOrder(const TempDir& dir, const std::string& path) {
  TLoadResult failure;
  auto decoder = TImageDecoder::Open(path, failure);
  ASSERT_TRUE(decoder) << failure.detail;
  EXPECT_EQ(decoder->FrameCount(), 3);
  EXPECT_TRUE(decoder->Animated());
  std::filesystem::resize_file(path, 0);
  const int delays[] = {120, 300, 80};
  for (int i : {2, 0, 1, 1, 2, 0}) {
    SCOPED_TRACE(i);
    TPxBitmap bitmap;
    TIOParamsVals params;
    ASSERT_TRUE(decoder->ReadFrame(i, {}, bitmap, params).HasImage());
    const RgbaImage expected = ImageMagickDecode(dir.file("f" + std::to_string(i) + ".png"));
    EXPECT_EQ(MaxDifference(ClearTransparent(ToRgba(bitmap)), ClearTransparent(expected), true), 0);
    const TPxFramePlacement at = decoder->Placement(params);
    EXPECT_EQ(at.delayMs, delays[i]);
    EXPECT_EQ(at.disposal, TPxFramePlacement::TDisposal::Background);
  }
  TPxBitmap bitmap;
  TIOParamsVals params;
  EXPECT_EQ(decoder->ReadFrame(3, {}, bitmap, params).reason, TLoadReason::NoSuchFrame);
}

// A PAM or PNM file a reference decoder wrote.
inline RgbaImage ReadNetpbm(const std::string& path, TNetpbmScale scale = TNetpbmScale::ByMaxval) {
  const auto bytes = ReadFile(path);
  return ParseNetpbm(std::string(bytes.begin(), bytes.end()), scale);
}

// Our decode of a file (format by content) as RGBA; empty on failure.
inline RgbaImage OurDecode(const std::string& path, bool native = false, int index = 0) {
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.NativePixelFormat = native;
  io.Params.ImageIndex = index;
  io.LoadFromFile(path);
  if (io.Aborting) return {};
  return ToRgba(bitmap);
}

}  // namespace px::test
