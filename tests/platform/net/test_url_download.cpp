// The URL downloader against a loopback server started by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "platform/net/url_download.h"
#include "tests/support/test_support.h"

namespace px::platform {
namespace {

using test::ChildProcess;
using test::TempDir;

// PX_SOURCE_DIR is joined with the literal at compile time.
const std::string kServerScript = PX_SOURCE_DIR "/tests/platform/net/loopback_server.py";

class UrlDownload : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It writes a real PNG, a copy with no extension, and two files
  // of HTML text, one of them named .png.
  static void SetUpTestSuite() {
    RegisterBuiltinCodecs();
    folder_ = new TempDir;
    TPxBitmap pattern = test::MakePattern(40, 30);
    TImageIO io(&pattern);
    io.SaveToFile(folder_->file("pattern.png"));
    ASSERT_FALSE(io.Aborting);
    std::filesystem::copy_file(folder_->file("pattern.png"), folder_->file("pattern"));
    test::WriteFile(folder_->file("page.html"), {'<', 'p', '>', 'h', 'i'});
    test::WriteFile(folder_->file("page.png"), {'<', 'p', '>', 'h', 'i'});
    // The server serves the folder; the first line it prints is its port.
    server_ = new ChildProcess({test::SystemPython(), kServerScript, folder_->path().string()});
    ASSERT_FALSE(server_->FirstLine().empty()) << "the loopback server did not start";
    base_ = "http://127.0.0.1:" + server_->FirstLine();
  }
  // The server is stopped before its folder is removed.
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }

  // Pointers created in SetUpTestSuite and deleted in TearDownTestSuite, so one folder and one
  // server serve every test.
  static inline TempDir* folder_ = nullptr;
  static inline ChildProcess* server_ = nullptr;
  static inline std::string base_;
};

TEST(UrlNames, SchemesAndPaths) {
  // Scheme case does not matter. Only http, https and ftp are accepted.
  for (const char* url : {"http://h/a.png", "HTTPS://h/a", "ftp://h/a.jpg"}) EXPECT_TRUE(IsDownloadableUrl(url)) << url;
  // A URL with no host, a plain path and an empty string are all refused.
  for (const char* url : {"file:///etc/passwd", "scp://h/a.png", "gopher://h/", "http://", "/tmp/a.png", ""})
    EXPECT_FALSE(IsDownloadableUrl(url)) << url;
  // The host, port, query and fragment are dropped; a URL with no path gives an empty path.
  EXPECT_EQ(UrlPath("http://h:80/a/b.png?size=2#top"), "/a/b.png");
  EXPECT_EQ(UrlPath("http://h"), "");
  // Refused before anything is opened.
  EXPECT_EQ(DownloadUrl("file:///etc/hostname").status, TDownloadStatus::SchemeRefused);
}

TEST_F(UrlDownload, ImageLoadsByContentWithProgress) {
  int64_t lastReceived = 0;
  TDownloadOptions options;
  // Only the received count is kept; the total is ignored.
  options.onProgress = [&](int64_t received, int64_t) { lastReceived = received; };
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  // The extension says JPEG; the content (PNG) decides.
  const TUrlImage r = LoadImageFromUrl(base_ + "/file/pattern.png?type=image/jpeg&x=.jpg", io, options);
  ASSERT_EQ(r.status, TUrlImageStatus::Loaded) << r.download.detail << io.LastError;
  EXPECT_EQ(bitmap.Width(), 40);
  EXPECT_EQ(bitmap.Height(), 30);
  EXPECT_GT(lastReceived, 0);
  EXPECT_EQ(test::MaxDifference(test::ToRgba(bitmap), test::ToRgba(test::MakePattern(40, 30))), 0);
  // The image's file name is the full URL as given.
  EXPECT_EQ(io.Params.FileName, base_ + "/file/pattern.png?type=image/jpeg&x=.jpg");

  // The codec core's own URL path, once the downloader is installed.
  InstallUrlDownloader();
  TPxBitmap again;
  TImageIO core(&again);
  core.LoadFromFileByExtension(base_ + "/file/pattern.png");
  EXPECT_FALSE(core.Aborting) << core.LastError;
  EXPECT_EQ(again.Width(), 40);
}

// Which downloads become images: the path's extension or the server's word, and always content.
TEST_F(UrlDownload, AcceptanceByNameTypeAndContent) {
  struct Case {
    std::string path;
    TUrlImageStatus expected;
  } cases[] = {
      {"/file/pattern.png?type=application/octet-stream", TUrlImageStatus::Loaded},  // named readable
      {"/file/pattern?type=image/png", TUrlImageStatus::Loaded},                    // no extension, image/*
      {"/file/pattern?type=application/octet-stream", TUrlImageStatus::NotAnImage},
      {"/file/page.html?type=image/png", TUrlImageStatus::NotAnImage},              // lies, content decides
      {"/file/page.png?type=text/html", TUrlImageStatus::NotAnImage},               // named, not one
  };
  for (const Case& c : cases) {
    // A 3 by 3 image is loaded first, so any change made by a failed load shows up as a different
    // width.
    TPxBitmap bitmap = test::MakePattern(3, 3);
    TImageIO io(&bitmap);
    const TUrlImage r = LoadImageFromUrl(base_ + c.path, io);
    EXPECT_EQ(r.status, c.expected) << c.path << " " << r.download.detail;
    if (c.expected != TUrlImageStatus::Loaded) {
      EXPECT_EQ(bitmap.Width(), 3) << "failure changed the image: " << c.path;
    }
  }
}

TEST_F(UrlDownload, FailuresAreNamed) {
  // A 1-second stall limit and a 1 MiB cap; the 3,000,000-byte bodies below exceed 1,048,576.
  TDownloadOptions quick;
  quick.stallTimeoutSeconds = 1;
  quick.maxBytes = 1 << 20;
  struct Case {
    std::string url;
    TDownloadStatus expected;
  } cases[] = {
      {base_ + "/status/404", TDownloadStatus::ServerError},
      {base_ + "/loop", TDownloadStatus::TooManyRedirects},
      {base_ + "/redirect?to=file:///etc/hostname", TDownloadStatus::SchemeRefused},
      {base_ + "/slow", TDownloadStatus::TimedOut},
      {base_ + "/big?size=3000000", TDownloadStatus::TooLarge},            // announced length
      {base_ + "/big?size=3000000&chunked=1", TDownloadStatus::TooLarge},  // found out on the way
      {"http://127.0.0.1:1/a.png", TDownloadStatus::ConnectFailed},
  };
  for (const Case& c : cases) {
    // Each failure must arrive within 10 seconds, which shows that the stall limit is kept.
    const auto start = std::chrono::steady_clock::now();
    const TDownloadResult r = DownloadUrl(c.url, quick);
    EXPECT_EQ(r.status, c.expected) << c.url << ": " << r.detail;
    EXPECT_TRUE(r.body.empty()) << c.url;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.url;
  }
  // The default options take the same 3,000,000 bytes, because the cap comes from the options.
  const TDownloadResult big = DownloadUrl(base_ + "/big?size=3000000&chunked=1");
  EXPECT_TRUE(big.Ok()) << "the cap is a setting: " << big.detail;
  EXPECT_EQ(big.body.size(), 3000000u);
}

TEST_F(UrlDownload, CancelStopsATransfer) {
  std::atomic<bool> cancel{false};
  TDownloadOptions options;
  options.cancel = &cancel;
  // Sets the cancel flag after 300 ms, while the slow transfer is still running.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const TDownloadResult r = DownloadUrl(base_ + "/slow", options);
  // Joined before the checks, so the thread never outlives the flag it writes.
  stopper.join();
  EXPECT_EQ(r.status, TDownloadStatus::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(UrlDownloadTls, UntrustedCertificateIsRefused) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir dir;
  int status = 0;
  test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                   "subjectAltName=IP:127.0.0.1 -keyout " + dir.file("key.pem") + " -out " + dir.file("cert.pem") +
                       " 2>/dev/null",
                   &status);
  ASSERT_EQ(status, 0);
  test::WriteFile(dir.file("a.png"), {1, 2, 3});
  // Given a certificate and key, the server speaks HTTPS; its first line is again the port.
  ChildProcess server({test::SystemPython(), kServerScript, dir.path().string(), dir.file("cert.pem"), dir.file("key.pem")});
  ASSERT_FALSE(server.FirstLine().empty());
  const TDownloadResult r = DownloadUrl("https://127.0.0.1:" + server.FirstLine() + "/file/a.png");
  EXPECT_EQ(r.status, TDownloadStatus::CertificateRefused) << r.detail;
}

}  // namespace
}  // namespace px::platform
