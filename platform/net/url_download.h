#pragma once
// Downloading an image from the web: http, https and ftp over libcurl, into memory.
//
// Certificates are always checked, redirects are limited, a stalled transfer times out
// and the body may not grow past a size cap. The call blocks; run it off the interface
// thread and stop it with the cancel flag.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/io/image_io.h"

namespace px::platform {

inline constexpr int64_t kDefaultDownloadLimit = int64_t{512} << 20;

struct TDownloadOptions {
  int64_t maxBytes = kDefaultDownloadLimit;
  int connectTimeoutSeconds = 30;
  // No byte for this long ends the transfer; a slow but moving download goes on.
  int stallTimeoutSeconds = 30;
  int maxRedirects = 10;
  // Bytes so far and the expected total (0 when the server did not say). Return nothing;
  // called on the downloading thread.
  std::function<void(int64_t received, int64_t total)> onProgress;
  const std::atomic<bool>* cancel = nullptr;
};

enum class TDownloadStatus {
  Ok,
  BadUrl,            // empty or malformed
  SchemeRefused,     // anything but http, https and ftp
  HostNotFound,
  ConnectFailed,
  CertificateRefused,
  TimedOut,
  TooManyRedirects,
  TooLarge,
  ServerError,       // an HTTP status of 400 and above, or an FTP refusal
  Cancelled,
  NetworkError,      // anything else on the way
};

struct TDownloadResult {
  TDownloadStatus status = TDownloadStatus::NetworkError;
  std::string detail;       // libcurl's own words, for the message's second line
  long responseCode = 0;    // HTTP status or FTP reply of the last response
  std::string contentType;  // as the server sent it, lower case, parameters cut off
  std::string finalUrl;     // after redirects
  std::vector<uint8_t> body;
  bool Ok() const { return status == TDownloadStatus::Ok; }
};

// True for http://, https:// and ftp:// (any letter case) with something after them.
bool IsDownloadableUrl(std::string_view url);

// The path part of a URL, without query and fragment ("http://h/a/b.png?x" -> "/a/b.png"),
// so an extension test sees the file name the server was asked for.
std::string UrlPath(std::string_view url);

TDownloadResult DownloadUrl(const std::string& url, const TDownloadOptions& options = {});

// What became of an image asked for by URL.
enum class TUrlImageStatus {
  Loaded,
  DownloadFailed,  // see the download status
  NotAnImage,      // the server said something else and no reader recognised the data
  DecodeFailed,    // recognised, but the reader gave up (see TImageIO::LastError)
};

struct TUrlImage {
  TUrlImageStatus status = TUrlImageStatus::DownloadFailed;
  TDownloadResult download;
};

// Downloads `url` and loads it into `io` by content. A URL whose path names a readable
// format is taken whatever the server calls it; one without (no or an unknown extension)
// only when the server says image/... and a reader recognises the data. On any failure
// the bitmap of `io` is untouched (decoding goes into a scratch bitmap first).
TUrlImage LoadImageFromUrl(const std::string& url, TImageIO& io, const TDownloadOptions& options = {});

// Installs DownloadUrl as the codec core's URL downloader (TImageIO::LoadFromFileByExtension).
void InstallUrlDownloader(int64_t maxBytes = kDefaultDownloadLimit);

}  // namespace px::platform
