// AVI files made by ffmpeg (uncompressed and Motion JPEG): frame count, delay and the
// pixels of frame k against ffmpeg's own decode; damaged and hostile headers.

#include <gtest/gtest.h>

#include <chrono>

#include "codecs/avi/avi.h"
#include "codecs/io/detect.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

class Avi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterBuiltinCodecs();
    // The AVI reader runs an external helper program found at this path. The missing-helper test
    // swaps it out and then restores this same path.
    SetAviHelper(std::string(PX_BINARY_DIR) + "/out/bin/pictoralynx-avi");
    // The directory is static so the clips are made once and shared by every test in the suite. It
    // stays until TearDownTestSuite deletes it.
    dir_ = new TempDir;
    // Without ffmpeg no clips are made, but SetUp then skips every test, so no test looks for the
    // missing files.
    if (!HaveTool("ffmpeg")) return;
    // Seven frames of 64 x 48 at ten frames a second; Motion JPEG without chroma
    // subsampling, so that no upsampling method can differ from the reference decode.
    const std::string source = "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 7";
    // The raw clip stores the BGR bytes uncompressed, so its frames can be matched exactly. Motion
    // JPEG is lossy, but its reference is ffmpeg's decode of the same file, which keeps the gap to
    // one level.
    for (const auto& [name, codec] : {std::pair{"raw.avi", "-c:v rawvideo -pix_fmt bgr24"},
                                      std::pair{"mjpeg.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj444p"}}) {
      int status = 0;
      RunCommand("ffmpeg -v error -y " + source + " " + codec + " " + ShellQuote(dir_->file(name)), &status);
      // ASSERT_EQ in this void function returns from it, so setup stops at the first failed
      // encode.
      ASSERT_EQ(status, 0) << name;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  static std::string File(const char* name) { return dir_->file(name); }

  // Frame k as ffmpeg decodes it.
  static RgbaImage Reference(const std::string& path, int k) {
    int status = 0;
    // The select filter keeps only the frame whose index n equals k, counting from 0. The comma is
    // escaped so the filter parser does not read it as a separator. That one frame goes to stdout
    // as a PPM.
    const std::string ppm = RunCommand("ffmpeg -v error -i " + ShellQuote(path) + " -vf " +
                                           ShellQuote("select=eq(n\\," + std::to_string(k) + ")") +
                                           " -frames:v 1 -f image2pipe -vcodec ppm -",
                                       &status);
    // When ffmpeg fails, this returns an empty image instead of parsing the error output.
    return status == 0 ? ParseNetpbm(ppm) : RgbaImage();
  }

  static TempDir* dir_;
};
TempDir* Avi::dir_ = nullptr;

}  // namespace

TEST_F(Avi, FrameCountDelayAndThePixelsOfFrameK) {
  struct Case {
    const char* name;
    int tolerance;
  } cases[] = {{"raw.avi", 0}, {"mjpeg.avi", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.name);
    EXPECT_EQ(DetectFileFormat(path, true), ioAVI);
    EXPECT_TRUE(HasReaderForName(path));
    // Seven frames match the -frames:v 7 used to make both clips.
    EXPECT_EQ(CountImagesInFile(path), 7);

    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.ReadInfoFromFile(path);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.FileType, ioAVI);
    EXPECT_EQ(io.Params.Width, 64);
    EXPECT_EQ(io.Params.Height, 48);
    EXPECT_EQ(io.Params.MediaFile_FrameCount, 7);
    // At ten frames a second each frame lasts a tenth of a second, which is reported here as 100.
    EXPECT_EQ(io.Params.MediaFile_FrameDelayTime, 100);
    // ReadInfoFromFile fills Params without decoding pixels, so the bitmap stays empty.
    EXPECT_TRUE(bitmap.IsEmpty());

    for (int k : {0, 4, 6}) {
      SCOPED_TRACE(k);
      // The same io object is reused, and ImageIndex must be set before each LoadFromFile. Here k
      // picks the first, a middle and the last frame.
      io.Params.ImageIndex = k;
      io.LoadFromFile(path);
      ASSERT_FALSE(io.Aborting) << io.LastError;
      EXPECT_EQ(io.Params.FileType, ioAVI);
      EXPECT_EQ(io.Params.MediaFile_FrameCount, 7);
      EXPECT_LE(MaxDifference(ToRgba(bitmap), Reference(path, k)), c.tolerance);
    }
    // Frames differ from each other, so the right one was compared.
    EXPECT_GT(MaxDifference(Reference(path, 0), Reference(path, 6)), 50);

    // Frames are numbered 0 to 6, so index 7 is one past the end and the load must abort.
    io.Params.ImageIndex = 7;
    io.LoadFromFile(path);
    EXPECT_TRUE(io.Aborting);
  }
}

TEST_F(Avi, StreamsAndNamesWithoutTheExtensionAreReadToo) {
  const auto bytes = ReadFile(File("mjpeg.avi"));
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  // A stream carries no file name, so the reader has to be chosen from the content alone.
  TPxMemoryStream stream(bytes);
  io.LoadFromStream(stream);
  ASSERT_FALSE(io.Aborting) << io.LastError;
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_LE(MaxDifference(ToRgba(bitmap), Reference(File("mjpeg.avi"), 0)), 1);

  // The unknown extension forces detection from the bytes, as with the stream.
  WriteFile(File("clip.unknown"), bytes);
  EXPECT_EQ(CountImagesInFile(File("clip.unknown")), 7);
}

TEST_F(Avi, DamagedAndHostileFilesAreRefusedQuickly) {
  const auto raw = ReadFile(File("raw.avi"));
  auto find = [&](const char* tag) {
    const std::string s(raw.begin(), raw.end());
    const size_t at = s.find(tag);
    EXPECT_NE(at, std::string::npos) << tag;
    return at;
  };
  // Writes v as four little-endian bytes, the byte order of RIFF fields.
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::vector<uint8_t> huge = raw;  // 100000 x 100000 frames in both headers
  // find returns the first occurrence of the tag. Adding 8 skips the chunk's tag and size fields
  // to reach its data.
  const size_t avih = find("avih") + 8, strf = find("strf") + 8;
  // Offsets 32 and 36 of the main AVI header hold width and height. Offsets 4 and 8 of the stream
  // format's bitmap header hold them too.
  put32(huge, avih + 32, 100000);
  put32(huge, avih + 36, 100000);
  put32(huge, strf + 4, 100000);
  put32(huge, strf + 8, 100000);
  std::vector<uint8_t> many = raw;  // two billion frames
  const size_t strh = find("strh") + 8;
  // Offset 16 of the main header is the total frame count. Offset 32 of the stream header is the
  // stream length.
  put32(many, avih + 16, 0x7FFFFFFF);
  put32(many, strh + 32, 0x7FFFFFFF);
  // The file keeps only its first third, and frame 6, the last, lies past the cut.
  std::vector<uint8_t> cut(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(raw.size() / 3));
  // This is a RIFF header that claims nearly 2 GB but holds 16 bytes.
  const std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};

  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    int frame;
  } cases[] = {{"huge.avi", &huge, 0}, {"many.avi", &many, 0}, {"cut.avi", &cut, 6}, {"junk.avi", &junk, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(c.name), *c.bytes);
    const auto start = std::chrono::steady_clock::now();
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params.ImageIndex = c.frame;
    io.LoadFromFile(File(c.name));
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LastError.empty());
    // Each refusal must take under five seconds, so the huge sizes and counts in these headers
    // must be rejected rather than worked through.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  }
}

TEST_F(Avi, AMissingHelperIsAFailureWithAReason) {
  SetAviHelper("/nonexistent/pictoralynx-avi");
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.LoadFromFile(File("raw.avi"));
  // The helper path is restored right after the load, before the checks, so other tests get the
  // working helper again.
  SetAviHelper(std::string(PX_BINARY_DIR) + "/out/bin/pictoralynx-avi");
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastError.find("not installed"), std::string::npos);
}
