/*
 * Fetches a URL into memory with libcurl and can decode the result as a picture. DownloadUrl
 * refuses every scheme but http, https and ftp and configures one easy handle from the options. It
 * then collects the body through OnBody, which enforces maxBytes, while OnProgress reports
 * progress and watches the cancel flag; the CURLcode is finally mapped to a TDownloadStatus.
 * LoadImageFromUrl decodes the body into a scratch bitmap and hands it to the caller's TImageIO
 * only on success. InstallUrlDownloader registers DownloadUrl, limited to a given size, through
 * SetUrlDownloader.
 */
#include "platform/net/url_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "codecs/io/detect.h"

namespace px::platform {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 127; only ASCII letters
  // change.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void GlobalInit() {
  static std::once_flag once;
  // call_once lets the first caller run curl_global_init while every other caller waits until it
  // has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by both callbacks through their user pointer. tooLarge lets a body refused by OnBody be
// reported as TooLarge rather than as libcurl's write error.
struct TTransfer {
  const TDownloadOptions* options;
  std::vector<uint8_t> body;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  // Counts what has arrived so far, so a body without a declared length is capped too: with
  // maxBytes 1000 and 900 bytes held, a 200-byte chunk gives 1100 and the transfer stops.
  if (static_cast<int64_t>(t->body.size() + n) > t->options->maxBytes) {
    t->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    t->body.insert(t->body.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    // Running out of memory for the body is reported the same way as an oversized body.
    t->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  const auto* t = static_cast<TTransfer*>(user);
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which StatusOf turns into
  // Cancelled.
  if (t->options->cancel && t->options->cancel->load()) return 1;
  if (t->options->onProgress) t->options->onProgress(now, total);
  return 0;
}

TDownloadStatus StatusOf(CURLcode code) {
  switch (code) {
    case CURLE_OK: return TDownloadStatus::Ok;
    case CURLE_URL_MALFORMAT: return TDownloadStatus::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return TDownloadStatus::SchemeRefused;
    case CURLE_COULDNT_RESOLVE_HOST: return TDownloadStatus::HostNotFound;
    case CURLE_COULDNT_CONNECT: return TDownloadStatus::ConnectFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return TDownloadStatus::CertificateRefused;
    case CURLE_OPERATION_TIMEDOUT: return TDownloadStatus::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS: return TDownloadStatus::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return TDownloadStatus::TooLarge;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_LOGIN_DENIED: return TDownloadStatus::ServerError;
    case CURLE_ABORTED_BY_CALLBACK: return TDownloadStatus::Cancelled;
    // Every code not listed here, such as a dropped connection, counts as a network error.
    default: return TDownloadStatus::NetworkError;
  }
}

using TCurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

}  // namespace

bool IsDownloadableUrl(std::string_view url) {
  const std::string lower = Lower(url.substr(0, 8));
  for (std::string_view scheme : {"http://", "https://", "ftp://"})
    if (lower.starts_with(scheme) && url.size() > scheme.size()) return true;
  return false;
}

std::string UrlPath(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
}

TDownloadResult DownloadUrl(const std::string& url, const TDownloadOptions& options) {
  TDownloadResult result;
  if (url.empty()) {
    result.status = TDownloadStatus::BadUrl;
    return result;
  }
  // Refused before libcurl sees it: file://, scp:// and the rest must not reach the disk
  // or another service, whatever the libcurl build supports.
  if (!IsDownloadableUrl(url)) {
    result.status = TDownloadStatus::SchemeRefused;
    return result;
  }
  GlobalInit();
  // The unique_ptr frees the handle on every return below.
  TCurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.detail = "libcurl could not start";
    return result;
  }
  // libcurl keeps pointers to `transfer` and `error`; both live until after curl_easy_perform.
  TTransfer transfer{&options, {}};
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // libcurl is restricted as well, including for redirect targets, so a redirect cannot lead to
  // another scheme.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeoutSeconds));
  // Less than 1 byte a second for stallTimeoutSeconds ends the transfer as
  // CURLE_OPERATION_TIMEDOUT, so a stalled server reports TimedOut.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeoutSeconds));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
  // HTTP statuses of 400 and above fail as CURLE_HTTP_RETURNED_ERROR, which maps to ServerError,
  // instead of delivering an error page as the body.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // we run on worker threads
  // An empty string offers every encoding this libcurl supports, and the body arrives already
  // decoded.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Pictoralynx");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // The transfer-info callback, and so the cancel check, runs only with progress turned on.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(h);
  // Read even after a failure, so a ServerError result still carries the HTTP status.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.responseCode);
  if (const char* type = nullptr; curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    std::string_view t(type);
    // "image/png; charset=x" becomes "image/png".
    t = t.substr(0, t.find(';'));
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    result.contentType = Lower(t);
  }
  if (const char* final = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final) == CURLE_OK && final)
    result.finalUrl = final;

  // tooLarge is checked first because OnBody's refusal reaches libcurl as a write error.
  result.status = transfer.tooLarge ? TDownloadStatus::TooLarge : StatusOf(code);
  // Cancelled is kept only while the cancel flag is still set; otherwise it becomes NetworkError.
  if (result.status == TDownloadStatus::Cancelled && !(options.cancel && options.cancel->load()))
    result.status = TDownloadStatus::NetworkError;
  if (!result.Ok()) {
    // The error buffer, when filled, is more specific than the generic text for the code.
    result.detail = *error ? error : curl_easy_strerror(code);
    return result;
  }
  result.body = std::move(transfer.body);
  return result;
}

TUrlImage LoadImageFromUrl(const std::string& url, TImageIO& io, const TDownloadOptions& options) {
  TUrlImage out;
  // Taken from the requested URL, not the one reached after redirects.
  const bool namedReadable = HasReaderForName(UrlPath(url));
  out.download = DownloadUrl(url, options);
  if (!out.download.Ok()) {
    out.status = TUrlImageStatus::DownloadFailed;
    return out;
  }
  TPxMemoryStream stream(std::move(out.download.body));
  // clear leaves the moved-from vector in a known, empty state.
  out.download.body.clear();
  const int format = DetectStreamFormat(stream);
  const bool serverSaysImage = out.download.contentType.starts_with("image/");
  if (format == 0 || (!namedReadable && !serverSaysImage)) {
    out.status = TUrlImageStatus::NotAnImage;
    return out;
  }
  // Decoding into a scratch bitmap leaves the caller's bitmap untouched when decoding fails.
  TPxBitmap scratch;
  TImageIO reader(&scratch);
  reader.LoadStreamAs(stream, format);
  if (reader.Aborting) {
    io.LastError = reader.LastError;
    out.status = TUrlImageStatus::DecodeFailed;
    return out;
  }
  reader.Params.FileName = url;
  io.Params = std::move(reader.Params);
  io.LastError.clear();
  // The picture is handed over only when `io` has a bitmap attached.
  if (io.Bitmap()) *io.Bitmap() = std::move(scratch);
  out.status = TUrlImageStatus::Loaded;
  return out;
}

void InstallUrlDownloader(int64_t maxBytes) {
  // Every other option keeps its default. A failure without libcurl detail is reported as
  // "download failed".
  SetUrlDownloader([maxBytes](const std::string& url, std::vector<uint8_t>& data, std::string& error) {
    TDownloadOptions options;
    options.maxBytes = maxBytes;
    TDownloadResult r = DownloadUrl(url, options);
    if (!r.Ok()) {
      error = r.detail.empty() ? "download failed" : r.detail;
      return false;
    }
    data = std::move(r.body);
    return true;
  });
}

}  // namespace px::platform
