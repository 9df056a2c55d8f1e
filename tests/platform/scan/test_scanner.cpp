// Scanning through SANE's test backend, enabled by a configuration folder the test writes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <set>

#include "platform/scan/scanner.h"
#include "tests/support/test_support.h"

namespace px::platform {
namespace {

using Options = std::map<std::string, std::string>;

// Sets the backends SANE loads. SANE reads SANE_CONFIG_DIR once per process, but reads
// dll.conf again on every start, so one folder serves every test and only its file changes.
class SaneConfig {
 public:
  explicit SaneConfig(const std::string& backends) {
    static test::TempDir dir;
    ::setenv("SANE_CONFIG_DIR", dir.path().c_str(), 1);
    test::WriteFile(dir.file("dll.conf"), std::vector<uint8_t>(backends.begin(), backends.end()));
    // Without its own file the test backend starts at a resolution of 1/65536 dpi.
    const std::string testConf =
        "resolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
        "geometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\nbr_x 80.0\nbr_y 100.0\n";
    test::WriteFile(dir.file("test.conf"), std::vector<uint8_t>(testConf.begin(), testConf.end()));
  }
};

// The test backend keeps option values from one scan to the next, so every scan sets them
// all: these defaults (in an order where each option is active when set), then `options`.
std::unique_ptr<TScanJob> MakeJob(const Options& options) {
  static const std::vector<std::pair<std::string, std::string>> defaults = {
      {"mode", "Gray"},          {"depth", "8"},        {"three-pass", "false"},
      {"hand-scanner", "false"}, {"ppl-loss", "0"},     {"read-limit", "false"},
      {"read-delay", "false"},   {"read-return-value", "Default"}, {"test-picture", "Solid black"},
      {"resolution", "50"}};
  auto job = std::make_unique<TScanJob>("test:0");
  for (const auto& [name, value] : defaults) job->SetOption(name, options.count(name) ? options.at(name) : value);
  for (const auto& [name, value] : options) job->SetOption(name, value);
  return job;
}

TScanResult Scan(const Options& options) { return MakeJob(options)->Run(); }

class Scanner : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ListScanDevices().status, TScanStatus::Ok); }
  SaneConfig config_{"test\n"};
};

TEST(ScannerDevices, ListsConfiguredDevicesOrSaysThereAreNone) {
  {
    SaneConfig config("test\n");
    const TScanListResult r = ListScanDevices();
    ASSERT_EQ(r.status, TScanStatus::Ok) << r.message;
    ASSERT_FALSE(r.devices.empty());
    EXPECT_EQ(r.devices.front().name, "test:0");
    EXPECT_NE(r.devices.front().Label().find("(test:0)"), std::string::npos);
  }
  SaneConfig none("");
  const TScanListResult r = ListScanDevices();
  EXPECT_EQ(r.status, TScanStatus::NoDevice);
  EXPECT_FALSE(r.message.empty());
  EXPECT_EQ(TScanJob("").Run().status, TScanStatus::NoDevice);
}

// What the device delivers becomes the matching pixel format, with the right values.
TEST_F(Scanner, FramesBecomeBitmaps) {
  struct Case {
    Options options;
    TPxPixelFormat format;
    int width, height;  // 80 x 100 mm at 50 dpi, unless the case changes it
    uint8_t value;      // every RGB sample of the result
  } cases[] = {
      {{{"test-picture", "Solid white"}}, px8g, 157, 196, 255},
      {{{"depth", "1"}, {"test-picture", "Solid white"}}, px1g, 157, 196, 255},
      {{{"depth", "1"}, {"test-picture", "Solid black"}}, px1g, 157, 196, 0},
      {{{"depth", "16"}, {"test-picture", "Solid white"}}, px16g, 157, 196, 255},
      {{{"mode", "Color"}, {"test-picture", "Solid white"}}, px24RGB, 157, 196, 255},
      {{{"mode", "Color"}, {"depth", "16"}, {"test-picture", "Solid white"}}, pxRGB48, 157, 196, 255},
      {{{"mode", "Color"}, {"three-pass", "true"}, {"test-picture", "Solid white"}}, px24RGB, 157, 196, 255},
      {{{"mode", "Color"}, {"ppl-loss", "5"}, {"test-picture", "Solid white"}}, px24RGB, 152, 196, 255},
      {{{"hand-scanner", "true"}, {"test-picture", "Solid white"}}, px8g, 216, 196, 255},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [k, v] : c.options) label += k + "=" + v + " ";
    const TScanResult r = Scan(c.options);
    ASSERT_EQ(r.status, TScanStatus::Ok) << label << r.message;
    EXPECT_EQ(r.bitmap.PixelFormat(), c.format) << label;
    EXPECT_EQ(r.bitmap.Width(), c.width) << label;
    if (c.options.count("hand-scanner") == 0) EXPECT_EQ(r.bitmap.Height(), c.height) << label;
    EXPECT_GT(r.bitmap.Height(), 0) << label;
    EXPECT_DOUBLE_EQ(r.dpi, 50) << label;
    const test::RgbaImage rgba = test::ToRgba(r.bitmap);
    int wrong = 0;
    for (size_t i = 0; i < rgba.pixels.size(); i += 4)
      for (int k = 0; k < 3; ++k) wrong += rgba.pixels[i + k] != c.value;
    EXPECT_EQ(wrong, 0) << label;
  }
}

// A three-pass scanner's frames make the same picture as a one-pass scan, at 8 and 16 bits.
TEST_F(Scanner, ThreePassMatchesOnePass) {
  for (const char* depth : {"8", "16"}) {
    const Options base{{"mode", "Color"}, {"depth", depth}, {"test-picture", "Color pattern"}};
    Options threePass = base;
    threePass["three-pass"] = "true";
    threePass["three-pass-order"] = "GBR";
    const TScanResult one = Scan(base), three = Scan(threePass);
    ASSERT_EQ(one.status, TScanStatus::Ok) << one.message;
    ASSERT_EQ(three.status, TScanStatus::Ok) << three.message;
    const test::RgbaImage a = test::ToRgba(one.bitmap), b = test::ToRgba(three.bitmap);
    EXPECT_EQ(test::MaxDifference(a, b), 0) << depth;
    EXPECT_GT(std::set<uint8_t>(a.pixels.begin(), a.pixels.end()).size(), 2u) << "the pattern has colours";
  }
}

TEST_F(Scanner, CancelFromAnotherThreadAndBackendErrors) {
  std::promise<void> started;
  std::once_flag once;
  // 64 KiB blocks with 200 ms between them: a page takes five seconds.
  auto job = MakeJob({{"mode", "Color"}, {"resolution", "200"}, {"read-delay", "true"}, {"read-delay-duration", "200000"}});
  const auto begin = std::chrono::steady_clock::now();
  auto scan = std::async(std::launch::async, [&] {
    return job->Run([&](int) { std::call_once(once, [&] { started.set_value(); }); });
  });
  started.get_future().wait();
  job->Cancel();
  const TScanResult r = scan.get();
  EXPECT_EQ(r.status, TScanStatus::Cancelled) << r.message;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  EXPECT_TRUE(r.bitmap.IsEmpty());

  const TScanResult jammed = Scan({{"read-return-value", "SANE_STATUS_JAMMED"}});
  EXPECT_EQ(jammed.status, TScanStatus::Failed);
  EXPECT_FALSE(jammed.message.empty());
  EXPECT_EQ(TScanJob("test:99").Run().status, TScanStatus::NoDevice);
}

}  // namespace
}  // namespace px::platform
