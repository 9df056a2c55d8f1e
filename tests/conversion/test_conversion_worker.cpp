/*
 * Tests of the batch converter, driven end to end through RunConversion on real files written to
 * temporary folders. Each test builds a TConversionRequest with the helpers below, optionally
 * attaches TConversionEvents callbacks or a stop flag, and checks the returned TConversionSummary
 * against the files left on disk. Some tests check the written bytes directly (JPEG segments, PNG
 * chunks, TIFF tags, TGA and BMP header bytes) to pin down the encoder settings. Others cover
 * output naming, progress rounding, cancellation, failure reporting, parallel determinism and
 * replacing sources in place. The fixture registers the built-in codecs before every test, because
 * the conversion looks writers up in the format registry.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "codecs/io/format_registry.h"
#include "codecs/register_codecs.h"
#include "conversion/conversion_texts.h"
#include "conversion/conversion_worker.h"
#include "tests/conversion/conversion_test_util.h"
#include "tests/support/scoped_codec.h"

using namespace px;
using namespace px::conversion;
namespace fs = std::filesystem;

namespace {

class ConversionRun : public ::testing::Test {
 protected:
  // Runs before each test so that every reader and writer is in the registry.
  void SetUp() override { RegisterBuiltinCodecs(); }
};

// Builds a request whose extension is the first one listed for the format's row in
// TargetFormats(), so outputs are named the way the converter names them by default.
TConversionRequest Request(std::vector<std::string> sources, const std::string& out, TTargetFormat format) {
  TConversionRequest r;
  r.sources = std::move(sources);
  r.outputFolder = out;
  r.targetFormat = format;
  r.targetExtension = std::string(TargetFormats()[format].extensions.front());
  return r;
}

// Runs with empty events and no stop flag, for tests that only need the summary.
TConversionSummary Convert(const TConversionRequest& r) { return RunConversion(r, {}); }

// Replace callback that answers every prompt with ReplaceAll; tests that write the same output
// twice, or into a folder that already holds it, set it.
TReplaceAnswer ReplaceAll(const TPlannedOutput&) { return TReplaceAnswer::ReplaceAll; }

// Maps bare names to full paths inside the temporary folder, in the order given.
std::vector<std::string> Files(const test::TempDir& dir, std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(dir.file(n));
  return out;
}

// "f3.bmp" (built by appending: GCC 12 warns wrongly about the chained operator+).
std::string Numbered(std::string prefix, int i) {
  // For example, Numbered("f", 3) gives "f3.bmp".
  prefix += std::to_string(i);
  prefix += ".bmp";
  return prefix;
}

// Largest difference between the two pictures once both are decoded and turned into RGBA; 0 means
// identical pixels.
int ImageDifference(const std::string& a, const std::string& b) {
  return test::MaxDifference(test::ToRgba(test::LoadImage(a)), test::ToRgba(test::LoadImage(b)));
}

// The inflated image data of a PNG file and its IHDR.
struct PngFacts {
  // ihdr holds the 13-byte header body, idat all IDAT payloads joined in order, and raw the
  // inflated scanlines, each led by its filter byte.
  std::vector<uint8_t> ihdr, idat, raw;
};
PngFacts ReadPng(const std::vector<uint8_t>& f) {
  PngFacts p;
  // Chunks follow the 8-byte signature, each laid out as 4 length bytes, 4 type bytes, the data
  // and a 4-byte CRC, hence the step of 12 + len.
  for (size_t pos = 8; pos + 12 <= f.size();) {
    const size_t len = static_cast<size_t>(f[pos]) << 24 | f[pos + 1] << 16 | f[pos + 2] << 8 | f[pos + 3];
    const std::string type(f.begin() + static_cast<long>(pos) + 4, f.begin() + static_cast<long>(pos) + 8);
    const auto data = f.begin() + static_cast<long>(pos) + 8;
    if (type == "IHDR") p.ihdr.assign(data, data + static_cast<long>(len));
    if (type == "IDAT") p.idat.insert(p.idat.end(), data, data + static_cast<long>(len));
    pos += 12 + len;
  }
  // Inflates into a 1 MiB buffer, which is enough for the small images written here; if inflation
  // fails, raw ends up empty so size checks fail loudly.
  p.raw.resize(1 << 20);
  uLongf size = p.raw.size();
  if (uncompress(p.raw.data(), &size, p.idat.data(), p.idat.size()) != Z_OK) size = 0;
  p.raw.resize(size);
  return p;
}

}  // namespace

// Loads the English language pack from the source tree so that the texts can be compared word for
// word.
TEST_F(ConversionRun, ThreeFilesGiveTheProgressTextsInOrderThenTheCompletionLine) {
  shell::TLanguages pack;
  ASSERT_TRUE(pack.Enumerate(fs::path(PX_SOURCE_DIR) / "Languages"));
  std::string language = "English (EN)";
  ASSERT_TRUE(pack.SelectAtStartup(language));

  test::TempDir src, out;
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) test::SavePattern(src.file(n));
  std::vector<std::string> log;
  TConversionEvents events;
  events.fileStarted = [&](size_t i, size_t n, const std::string& source) {
    // Logs the same text a progress window would show when the file starts.
    log.push_back(ProcessingText(pack, i, n, source));
  };
  events.fileFinished = [&](const TFileResult& r, size_t finished, size_t total) {
    // The output is complete when its file is reported.
    EXPECT_FALSE(test::LoadImage(r.target).IsEmpty()) << r.target;
    // ProgressPercent(1, 3) gives 33 and (2, 3) gives 67, which the expected log below spells out.
    log.push_back(std::to_string(ProgressPercent(finished, total)) + "%");
  };
  events.runFinished = [&](const TConversionSummary& s) {
    log.push_back(CompletionText(pack, s) + " [" + ButtonCaption(pack, true) + "]");
  };
  const auto summary = RunConversion(Request(Files(src, {"a.bmp", "b.bmp", "c.bmp"}), out.path().string(), tfJPEG), events);
  // Start and finish lines must alternate per file, and the completion line must come last, only
  // once every file is done.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Converting file 1 of 3: a.bmp", "33%", "Converting file 2 of 3: b.bmp", "67%",
                     "Converting file 3 of 3: c.bmp", "100%", "Conversion complete. Files processed: 3. [Close]"}));
  EXPECT_EQ(summary.converted, 3u);
  EXPECT_FALSE(summary.cancelled);
  // While a run is in progress the button reads Cancel; once the run is finished (true) it reads
  // Close.
  EXPECT_EQ(ButtonCaption(pack, false), "Cancel");
}

TEST(ConversionProgress, NeverShowsCompleteBeforeTheLastFile) {
  const struct {
    size_t finished, total;
    int percent;
  } cases[] = {
      {199, 200, 99},  // 99.5 would round to 100 with one file still being written
      {200, 200, 100}, {0, 200, 0}, {1, 200, 0},  // 0.5 rounds to the even 0
      {3, 200, 2},                                 // 1.5 rounds to the even 2
      {1, 8, 12},      {3, 8, 38},   {1, 3, 33},  {2, 3, 67}, {0, 0, 100},
  };
  // Rounding is half to even (0.5 to 0, 1.5 to 2), except that 199 of 200 is held at 99 so 100
  // appears only when finished equals total; an empty run counts as complete.
  for (const auto& c : cases) EXPECT_EQ(ProgressPercent(c.finished, c.total), c.percent) << c.finished << "/" << c.total;
}

TEST(ConversionNaming, TheLastExtensionGivesWayToTheTargetOne) {
  const struct {
    const char *source, *folder, *ext, *expected;
  } cases[] = {
      {"/img/a.tif", "/out", ".jpg", "/out/a.jpg"},
      {"/img/b", "/out", ".jpg", "/out/b.jpg"},
      {"/img/c.tar.gif", "/out", ".jpg", "/out/c.tar.jpg"},
      {"/img/a.tif", "/out/", ".jpg", "/out/a.jpg"},
      {"/img/a.tif", "", ".jpg", "/img/a.jpg"},   // beside the source
      {"/img/a.jpg", "/img", ".jpg", "/img/a.jpg"},  // onto the source itself
      {"/img/a.tif", "/out", ".JPEG", "/out/a.JPEG"},
      {"/img/a.tif", "/out", "png", "/out/a.png"},
      {"/img/.hidden", "/out", ".png", "/out/.hidden.png"},
      {"/img/.x.bmp", "/out", ".png", "/out/.x.png"},
      {"rel.bmp", "", ".png", "rel.png"},
  };
  // Only the final extension is swapped, with a dot added if the target lacks one and its case
  // kept; an empty folder puts the output beside the source.
  for (const auto& c : cases) EXPECT_EQ(OutputPathFor(c.source, c.folder, c.ext), c.expected) << c.source;
}

TEST_F(ConversionRun, AMultiPageTiffGivesItsFirstPage) {
  // ImageMagick writes the fixture: a red 20x10 page followed by a blue 30x15 page, both
  // uncompressed.
  if (!test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
  test::TempDir src, out;
  int status = 0;
  test::RunCommand("convert -size 20x10 xc:red -size 30x15 xc:blue -compress none " +
                       test::ShellQuote(src.file("pages.tif")) + " 2>&1",
                   &status);
  ASSERT_EQ(status, 0);
  // Confirms the fixture really has two pages, so that a single-page output proves something.
  ASSERT_EQ(CountImagesInFile(src.file("pages.tif")), 2);
  const auto s = Convert(Request({src.file("pages.tif")}, out.path().string(), tfPNG));
  ASSERT_EQ(s.converted, 1u);
  EXPECT_EQ(CountImagesInFile(out.file("pages.png")), 1);
  const TPxBitmap page = test::LoadImage(out.file("pages.png"));
  // The size of the first page, not the second's 30x15.
  ASSERT_EQ(page.Width(), 20);
  ASSERT_EQ(page.Height(), 10);
  // Three bytes from the middle row must be red, the first page's colour, and not the blue of the
  // second page.
  const TRGB first{page.Scanline(5)[30], page.Scanline(5)[31], page.Scanline(5)[32]};
  EXPECT_EQ(first, RGBColor(255, 0, 0));
}

TEST_F(ConversionRun, StopDuringTheThirdOfTenFinishesItAndTouchesNoOther) {
  test::TempDir src, out;
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(src.file(Numbered("f", i)));
    test::SavePattern(files.back(), 64, 48);
  }
  // Runs once serially and once with three jobs; the output folder is emptied first so files from
  // the previous pass cannot satisfy the checks.
  for (unsigned jobs : {1u, 3u}) {
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    std::atomic<bool> stop{false};
    std::vector<size_t> started;
    int runsFinished = 0;
    TConversionEvents events;
    events.fileStarted = [&](size_t i, size_t, const std::string&) {
      started.push_back(i);
      if (i == 2) stop = true;  // the user presses Cancel while the third file is in hand
    };
    events.runFinished = [&](const TConversionSummary&) { ++runsFinished; };
    auto request = Request(files, out.path().string(), tfBMP);
    request.jobs = jobs;
    const auto s = RunConversion(request, events, &stop);
    // Even with three jobs, no file after the third may be started once the stop flag is set.
    EXPECT_EQ(started, (std::vector<size_t>{0, 1, 2})) << "jobs " << jobs;
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.finished, 3u);
    EXPECT_EQ(s.converted, 3u);
    // A cancelled run still reports its end exactly once.
    EXPECT_EQ(runsFinished, 1);
    for (int i = 0; i < 10; ++i) {
      const std::string target = out.file(Numbered("f", i));
      // The three started files are finished in full and match their sources; the seven never
      // started leave no output at all.
      if (i < 3) EXPECT_EQ(ImageDifference(files[i], target), 0) << target;
      else EXPECT_FALSE(fs::exists(target)) << target;
    }
  }
}

TEST_F(ConversionRun, AFreshUsersOptionsGiveTheExpectedFiles) {
  test::TempDir src, out;
  test::SavePattern(src.file("p.bmp"), 40, 20);
  // A default-constructed options object stands for a user who has never changed a setting.
  const TConversionOptions fresh;
  // Writes p.bmp once in every target format offered; the output folder differs from the source
  // folder, so p.bmp does not clash with its source.
  for (const auto& row : TargetFormats()) {
    auto request = Request({src.file("p.bmp")}, out.path().string(), row.index);
    request.options = fresh;
    ASSERT_EQ(Convert(request).converted, 1u) << row.displayText;
  }
  {  // JPEG: quality 80, baseline, standard Huffman tables, RGB coded with an Adobe marker, no JFIF.
    const auto f = test::ReadFile(out.file("p.jpg"));
    const auto segs = test::JpegSegments(f);
    const test::JpegSegment* app0 = test::FindSegment(segs, 0xE0);
    // APP0 may be absent, but if present it must not carry a JFIF identifier.
    EXPECT_TRUE(app0 == nullptr || std::string(app0->data.begin(), app0->data.begin() + 4) != "JFIF");
    const test::JpegSegment* adobe = test::FindSegment(segs, 0xEE);
    ASSERT_NE(adobe, nullptr);
    EXPECT_EQ(std::string(adobe->data.begin(), adobe->data.begin() + 5), "Adobe");
    // The last byte of the APP14 segment is the colour transform.
    EXPECT_EQ(adobe->data.back(), 0);  // transform 0: the samples are RGB
    // SOF0 marks a baseline frame; SOF2 (progressive) must be absent.
    const test::JpegSegment* sof = test::FindSegment(segs, 0xC0);
    ASSERT_NE(sof, nullptr) << "not baseline";
    // Frame data byte 5 is the component count (3), and byte 6 is the first component id, which is
    // 'R' for RGB coding.
    EXPECT_EQ(sof->data[5], 3);
    EXPECT_EQ(sof->data[6], 'R');
    EXPECT_EQ(test::FindSegment(segs, 0xC2), nullptr);
    // The first entry of the first quantisation table, which quality 80 yields from the standard
    // table.
    EXPECT_EQ(test::JpegFirstQuant(f), 6);
    const test::JpegSegment* dht = test::FindSegment(segs, 0xC4);
    ASSERT_NE(dht, nullptr);
    const std::vector<uint8_t> standardDcBits = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    // Table class 0 and id 0 (DC luminance), followed by the 16 code-length counts of the standard
    // table.
    EXPECT_EQ(dht->data[0], 0x00);
    EXPECT_EQ(std::vector<uint8_t>(dht->data.begin() + 1, dht->data.begin() + 17), standardDcBits);
  }
  {  // BMP: uncompressed, Windows 3 header.
    const auto f = test::ReadFile(out.file("p.bmp"));
    // Byte 14 holds the info-header size, which is 40 here; byte 30 holds the compression field,
    // where 0 means uncompressed.
    EXPECT_EQ(f[14], 40);
    EXPECT_EQ(f[30], 0);
  }
  {  // PNG: level 0, filter NONE on every row, not interlaced.
    const PngFacts png = ReadPng(test::ReadFile(out.file("p.png")));
    ASSERT_EQ(png.ihdr.size(), 13u);
    // IHDR byte 12 is the interlace method.
    EXPECT_EQ(png.ihdr[12], 0);
    ASSERT_GE(png.idat.size(), 3u);
    EXPECT_EQ(png.idat[1] >> 6, 0);          // zlib's level class "fastest"
    EXPECT_EQ((png.idat[2] >> 1) & 3, 0);    // and the data is stored, not deflated
    // Samples per pixel indexed by PNG colour type: gray 1, RGB 3, palette 1, gray+alpha 2, RGBA
    // 4.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // Row length in bytes plus one filter byte; for 8-bit RGB that is 40*3*8 bits = 120 bytes + 1
    // = 121, so 2420 raw bytes for 20 rows.
    const size_t rowBytes = (40 * channels[png.ihdr[9]] * png.ihdr[8] + 7) / 8 + 1;
    ASSERT_EQ(png.raw.size(), rowBytes * 20);
    for (size_t y = 0; y < 20; ++y) EXPECT_EQ(png.raw[y * rowBytes], 0) << "row " << y;
  }
  // TGA: uncompressed true colour.
  EXPECT_EQ(test::ReadFile(out.file("p.tga"))[2], 2);
  // TIFF: uncompressed.
  EXPECT_EQ(test::TiffTag(test::ReadFile(out.file("p.tif")), 259), 1u);
  // All formats must reproduce the pattern exactly, except JPEG, which is allowed a difference of
  // up to 40.
  for (const char* name : {"p.jpg", "p.bmp", "p.png", "p.tga", "p.tif"})
    EXPECT_LE(ImageDifference(src.file("p.bmp"), out.file(name)), std::string(name) == "p.jpg" ? 40 : 0) << name;
}

TEST_F(ConversionRun, TheTiffCompressionChoiceReachesTheWriterTranslated) {
  test::TempDir src, out;
  test::SavePattern(src.file("p.bmp"));
  // Each pair maps an option index to the Compression tag (259) the file must carry: 1 none, 5
  // LZW, 7 JPEG, 32773 PackBits.
  const std::pair<int, uint32_t> cases[] = {{0, 1}, {5, 5}, {6, 7}, {7, 32773}};
  for (const auto& [index, tag] : cases) {
    auto request = Request({src.file("p.bmp")}, out.path().string(), tfTIFF);
    // Every case writes the same p.tif, so the earlier output has to be replaced without asking.
    request.replaceExisting = ReplaceAll;
    request.options.TIFF_Compression = index;
    ASSERT_EQ(Convert(request).converted, 1u);
    EXPECT_EQ(test::TiffTag(test::ReadFile(out.file("p.tif")), 259), tag) << "index " << index;
  }
}

TEST_F(ConversionRun, AWriteErrorIsReportedAndTheOtherFilesAreConverted) {
  test::TempDir src, out;
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) test::SavePattern(src.file(n));
  // A folder in place of b.jpg makes that single save fail while a and c still write.
  fs::create_directory(out.file("b.jpg"));  // nothing can be written where b's output goes
  std::vector<TFileResult> reported;
  TConversionEvents events;
  events.fileFinished = [&](const TFileResult& r, size_t, size_t) { reported.push_back(r); };
  auto request = Request(Files(src, {"a.bmp", "b.bmp", "c.bmp"}), out.path().string(), tfJPEG);
  request.replaceExisting = ReplaceAll;
  const auto s = RunConversion(request, events);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[1].outcome, TFileOutcome::SaveFailed);
  EXPECT_NE(reported[1].reason.find(out.file("b.jpg")), std::string::npos) << reported[1].reason;
  EXPECT_EQ(s.converted, 2u);
  EXPECT_EQ(s.failed, 1u);
  ASSERT_EQ(s.failures.size(), 1u);
  // rfind with position 0 tests that the failure text starts with the source's file name.
  EXPECT_EQ(FailureText(s.failures[0]).rfind("b.bmp: ", 0), 0u) << FailureText(s.failures[0]);
  // The summary counts the failed file against the total of three.
  EXPECT_EQ(FailureSummaryText(s), "1 of 3 files was not converted.");
  EXPECT_TRUE(fs::exists(out.file("a.jpg")));
  EXPECT_TRUE(fs::exists(out.file("c.jpg")));
}

TEST_F(ConversionRun, IntoTheSourceFolderASourceIsReplacedOnlyByACompleteFile) {
  test::TempDir dir;
  test::SavePattern(dir.file("a.tga"), 30, 20);
  test::SavePattern(dir.file("b.tga"), 30, 20);
  const auto original = test::ReadFile(dir.file("a.tga"));
  auto request = Request(Files(dir, {"a.tga"}), dir.path().string(), tfTGA);
  request.replaceExisting = ReplaceAll;
  request.options.TGA_Compressed = true;

  // A writer that fails half way, as a full disk would.
  const TPxFileFormatInfo& real = *FormatRegistry().Find(ioTGA);
  // Held in an optional so that the real TGA writer can be restored partway through the test.
  std::optional<test::TScopedCodec> failingWriter;
  failingWriter.emplace(TPxCodec{.fileType = ioTGA,
                                 .read = real.ReadRoutine,
                                 .write = [](TPxStream& s, TPxBitmap&, TIOParamsVals&, TPxProgress& progress) {
                                   // Writes some bytes before failing, so any partly written file
                                   // would be visible.
                                   s.Write("TRUNCATED", 9);
                                   progress.Fail("No space left on device");
                                 },
                                 .count = real.CountRoutine});
  const auto failed = Convert(request);
  // Restores the real writer; this must happen before the second conversion below.
  failingWriter.reset();
  ASSERT_EQ(failed.failed, 1u);
  EXPECT_EQ(failed.failures[0].outcome, TFileOutcome::SaveFailed);
  EXPECT_NE(failed.failures[0].reason.find("No space left on device"), std::string::npos);
  // The source stays byte for byte as it was, and the check that follows finds no stray file left
  // behind in the folder.
  EXPECT_EQ(test::ReadFile(dir.file("a.tga")), original);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "a.tga" || e.path().filename() == "b.tga") << e.path();

  // With a working writer the source gives way to its re-encoded version.
  request.sources = Files(dir, {"a.tga", "b.tga"});
  request.options.TGA_Compressed = false;
  // Converting in place over both sources only works because replaceExisting answers ReplaceAll.
  ASSERT_EQ(Convert(request).converted, 2u);
  const auto replaced = test::ReadFile(dir.file("a.tga"));
  EXPECT_NE(replaced, original);
  // SavePattern wrote run-length true colour (type 10), so a rewrite to type 2 shows the file
  // really was replaced.
  EXPECT_EQ(original[2], 10);
  EXPECT_EQ(replaced[2], 2);  // no longer run-length coded
  // b.tga holds the same pattern, so the rewritten a.tga must still carry identical pixels.
  EXPECT_EQ(ImageDifference(dir.file("a.tga"), dir.file("b.tga")), 0);
}

TEST_F(ConversionRun, MissingAndUnreadableSourcesAreReportedAndNotSaved) {
  test::TempDir src, out;
  test::SavePattern(src.file("good.bmp"));
  // The file has a BMP signature but a truncated header, so it fails at load, not as missing.
  test::WriteFile(src.file("broken.bmp"), {'B', 'M', 0, 0, 1, 2, 3});
  fs::create_directory(src.file("folder.bmp"));
  // A missing file, a broken file, a folder named like an image and one good file, in that order.
  const auto s = Convert(Request(Files(src, {"missing.bmp", "broken.bmp", "folder.bmp", "good.bmp"}), out.path().string(), tfPNG));
  // Every source counts as finished, and the failures are listed in source order.
  EXPECT_EQ(s.finished, 4u);
  EXPECT_EQ(s.converted, 1u);
  ASSERT_EQ(s.failures.size(), 3u);
  EXPECT_EQ(s.failures[0].outcome, TFileOutcome::Missing);
  EXPECT_EQ(s.failures[1].outcome, TFileOutcome::LoadFailed);
  EXPECT_EQ(s.failures[2].outcome, TFileOutcome::LoadFailed);
  EXPECT_EQ(s.failures[2].reason, "is a directory");
  EXPECT_FALSE(s.cancelled);
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(out.path())) written.push_back(e.path().filename().string());
  // Only the good source leaves an output.
  EXPECT_EQ(written, std::vector<std::string>{"good.png"});
}

TEST(ConversionNaming, AKeptStructureStartsAtTheAddedFoldersName) {
  const struct {
    const char *source, *root, *expected;
  } cases[] = {
      {"/in/Photos/a.jpg", "/in/Photos", "Photos"},
      {"/in/Photos/2024/May/a.jpg", "/in/Photos", "Photos/2024/May"},
      {"/in/Photos/2024/a.jpg", "/in/Photos/", "Photos/2024"},
      {"/in/Photos/../Other/a.jpg", "/in/Photos", ""},  // not inside the folder
      {"/in/Other/a.jpg", "/in/Photos", ""},
      {"/a.jpg", "/", ""},  // the top has no name of its own
  };
  // The result starts with the added folder's own name; sources outside that folder, or a root
  // with no name, give an empty string.
  for (const auto& c : cases) EXPECT_EQ(KeptStructureSubfolder(c.source, c.root), c.expected) << c.source;
}

TEST_F(ConversionRun, SubfoldersAreMadeUnderTheOutputFolderAndNeverLeadOut) {
  test::TempDir src, out, elsewhere;
  for (const char* n : {"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp"}) test::SavePattern(src.file(n), 8, 8);
  // A link inside the output folder that points to a folder outside it.
  fs::create_symlink(elsewhere.path(), out.path() / "link");
  TConversionRequest r = Request(Files(src, {"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp"}), out.path().string(), tfPNG);
  // One subfolder per source: a nested path, the output folder itself, a parent escape, a path
  // through the link and an absolute path elsewhere.
  r.subfolders = {"A/b", "", "../up", "link/in", elsewhere.path().string()};
  const auto s = Convert(r);
  EXPECT_TRUE(fs::is_regular_file(out.path() / "A" / "b" / "1.png"));
  EXPECT_TRUE(fs::is_regular_file(out.path() / "2.png"));
  ASSERT_EQ(s.failures.size(), 3u);
  // The last three would lead out of the output folder, so each is refused as a save failure.
  for (const TFileResult& f : s.failures) EXPECT_EQ(f.outcome, TFileOutcome::SaveFailed) << f.source;
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // The escape was not created beside the output folder.
  EXPECT_FALSE(fs::exists(out.path().parent_path() / "up"));
}

TEST_F(ConversionRun, TwoSourcesOfOneOutputNameDoNotOverwriteEachOther) {
  test::TempDir src, out;
  test::SavePattern(src.file("a.bmp"), 20, 20);
  test::SavePattern(src.file("a.dib"), 30, 30);
  // Both sources map to a.png; the first claims the name.
  const auto s = Convert(Request(Files(src, {"a.bmp", "a.dib"}), out.path().string(), tfPNG));
  ASSERT_EQ(s.failures.size(), 1u);
  EXPECT_EQ(s.failures[0].outcome, TFileOutcome::NameClash);
  EXPECT_EQ(s.failures[0].source, src.file("a.dib"));
  // The 20x20 output is the first source's, not overwritten by the 30x30 one.
  EXPECT_EQ(test::LoadImage(out.file("a.png")).Width(), 20);
}

TEST_F(ConversionRun, ParallelRunsWriteTheSameBytesAsOneAtATime) {
  test::TempDir src;
  std::vector<std::string> files;
  for (const char* rel : {"tiff/commons-imaging/oregon-cmyk.tiff", "pngsuite/basn2c08.png", "pngsuite/basn0g04.png",
                          "pngsuite/basn6a08.png", "tiff/pillow/multipage.tiff"}) {
    // Suite files are used only where the test data is present.
    const fs::path p = test::TestData(rel);
    if (fs::exists(p)) files.push_back(p.string());
  }
  for (const char* rel : {"jpeg", "tiff/libtiff-pics"}) {
    int taken = 0;
    for (const auto& e : fs::directory_iterator(test::TestData(rel))) {
      const std::string ext = e.path().extension().string();
      // At most six small .jpg or .tif files per folder keep the run short.
      if ((ext == ".jpg" || ext == ".tif") && e.file_size() < 300000 && taken < 6) {
        files.push_back(e.path().string());
        ++taken;
      }
    }
  }
  // Generated patterns of varying sizes ensure enough inputs even without the suites.
  for (int i = 0; i < 4; ++i) {
    files.push_back(src.file(Numbered("g", i)));
    test::SavePattern(files.back(), 50 + 7 * i, 30 + i);
  }
  ASSERT_GE(files.size(), 10u);
  for (TTargetFormat format : {tfJPEG, tfTIFF, tfPNG}) {
    test::TempDir one, many;
    auto request = Request(files, one.path().string(), format);
    // Non-default options, so that parallel runs are compared under settings other than the
    // defaults.
    request.options.JPEG_ColorSpace = 2;
    request.options.TIFF_Compression = 5;
    request.options.PNG_Compression = 6;
    request.jobs = 1;
    const auto a = Convert(request);
    request.outputFolder = many.path().string();
    request.jobs = 4;
    const auto b = Convert(request);
    // Some suite files may fail to convert, but more than half must succeed, and both runs must
    // agree.
    EXPECT_GT(a.converted, files.size() / 2);
    EXPECT_EQ(a.converted, b.converted);
    for (const auto& f : files) {
      // An empty folder puts the path beside the source; only the file name is kept and looked up
      // in each output folder.
      const std::string name = fs::path(OutputPathFor(f, "", std::string(TargetFormats()[format].extensions.front()))).filename();
      // Sources that failed in the serial run have no output to compare.
      if (!fs::exists(one.file(name))) continue;
      EXPECT_EQ(test::ReadFile(one.file(name)), test::ReadFile(many.file(name))) << name;
    }
  }
}

TEST_F(ConversionRun, NothingReadFromOneSourceReachesTheNextOutput) {
  // A CMYK TIFF leaves its photometric interpretation in the parameter set; a later RGB
  // source must still be written as RGB.
  const std::string cmyk = test::TestData("tiff/commons-imaging/oregon-cmyk.tiff").string();
  const std::string rgb = test::TestData("pngsuite/basn2c08.png").string();
  if (!fs::exists(cmyk) || !fs::exists(rgb)) GTEST_SKIP() << "test data missing";
  test::TempDir after, alone;
  auto request = Request({cmyk, rgb}, after.path().string(), tfTIFF);
  ASSERT_EQ(Convert(request).converted, 2u);
  // The RGB file is converted again on its own, into a separate folder, to give the reference
  // bytes.
  request.sources = {rgb};
  request.outputFolder = alone.path().string();
  ASSERT_EQ(Convert(request).converted, 1u);
  const auto file = test::ReadFile(after.file("basn2c08.tif"));
  // Tag 262 is PhotometricInterpretation; 2 means RGB.
  EXPECT_EQ(test::TiffTag(file, 262), 2u);  // RGB
  // Byte equality shows that nothing from the CMYK read carried into the second output.
  EXPECT_EQ(file, test::ReadFile(alone.file("basn2c08.tif")));
}
