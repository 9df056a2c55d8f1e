// Open URL: the address from the URL dialog is downloaded on a worker, with its progress
// and a Cancel button in the viewer's bar, and shown by its content as a new image. A
// failure leaves the shown image as it was and says why.

#include <QApplication>

#include "browser/background_task.h"
#include "browser/command_group.h"
#include "browser/main_window.h"
#include "browser/url_dialog.h"
#include "browser/user_message.h"
#include "platform/net/url_download.h"
#include "shell/url_history.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

using platform::TDownloadStatus;
using platform::TUrlImageStatus;

// The language key of a download that failed, or nothing for a cancelled one.
const char* FailureKey(const platform::TUrlImage& r) {
  if (r.status == TUrlImageStatus::NotAnImage) return "Message_URL_NotAnImage";
  if (r.status == TUrlImageStatus::DecodeFailed) return "Message_URL_Damaged";
  switch (r.download.status) {
    case TDownloadStatus::Ok: return "Message_URL_Failed";
    case TDownloadStatus::BadUrl:
    case TDownloadStatus::SchemeRefused: return "Message_URL_Refused";
    case TDownloadStatus::HostNotFound: return "Message_URL_HostNotFound";
    case TDownloadStatus::ConnectFailed: return "Message_URL_ConnectFailed";
    case TDownloadStatus::CertificateRefused: return "Message_URL_Certificate";
    case TDownloadStatus::TimedOut: return "Message_URL_TimedOut";
    case TDownloadStatus::TooManyRedirects: return "Message_URL_Redirects";
    case TDownloadStatus::TooLarge: return "Message_URL_TooLarge";
    case TDownloadStatus::ServerError: return "Message_URL_ServerError";
    case TDownloadStatus::Cancelled: return nullptr;
    case TDownloadStatus::NetworkError: return "Message_URL_Failed";
  }
  return "Message_URL_Failed";
}

class TUrlCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  ~TUrlCommands() override { *cancel_ = true; }

  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actURL", WithViewer([this](viewer::TfmViewer& v) { Open(v); }));
  }

 private:
  TfmURL& Dialog() {
    if (!dialog_) dialog_ = new TfmURL(window_.App().languages, reg::UserRegistry(), &window_);
    return *dialog_;
  }

  void Open(viewer::TfmViewer& v) {
    if (task_.Running() || v.TaskRunning()) {
      QApplication::beep();  // one long task at a time: its Cancel button is showing
      return;
    }
    const QString text = Dialog().Execute();
    if (text.isEmpty()) return;
    const std::string url = text.toStdString();
    if (!platform::IsDownloadableUrl(url)) {
      TellUser(window_, "Message_URL_Refused");
      return;
    }
    platform::TDownloadOptions options;
    options.maxBytes = shell::UrlSizeLimitBytes(reg::UserRegistry());
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    options.cancel = cancel_.get();
    const auto lastPercent = std::make_shared<std::atomic<int>>(-2);
    options.onProgress = [this, lastPercent, viewer = &v](int64_t received, int64_t total) {
      const int percent = total > 0 ? static_cast<int>(std::min<int64_t>(100, received * 100 / total)) : -1;
      if (lastPercent->exchange(percent) != percent)
        task_.Post([viewer, percent] { viewer->SetTaskProgress(percent); });
    };
    v.BeginTask([cancel = cancel_] { *cancel = true; });
    task_.Start([this, url, options, cancel = cancel_, viewer = &v, limitMB = options.maxBytes >> 20] {
      auto bitmap = std::make_shared<TPxBitmap>();
      std::shared_ptr<TIOParamsVals> params;
      std::string decodeError;
      platform::TUrlImage r;
      {  // the reader is gone before the interface thread takes the bitmap
        TImageIO io(bitmap.get());
        r = platform::LoadImageFromUrl(url, io, options);
        params = std::make_shared<TIOParamsVals>(io.Params);
        decodeError = io.LastError;
      }
      task_.Post([this, r, bitmap, params, decodeError, viewer, limitMB] {
        task_.Finished();
        viewer->EndTask();
        if (r.status == TUrlImageStatus::Loaded) {
          if (!viewer->Editing().ConfirmDiscard(viewer)) return;  // the user keeps the edited picture
          if (viewer->ShowUnsavedImage(std::move(*bitmap), params)) return;
          TellUser(window_, "Message_URL_Damaged");
          return;
        }
        const char* key = FailureKey(r);
        if (!key) return;
        std::vector<shell::TFormatArg> args;
        if (r.download.status == TDownloadStatus::TooLarge) args.emplace_back(static_cast<long long>(limitMB));
        if (r.download.status == TDownloadStatus::ServerError) args.emplace_back(static_cast<long long>(r.download.responseCode));
        TellUser(window_, key, args, r.status == TUrlImageStatus::DecodeFailed ? decodeError : r.download.detail);
      });
    });
  }

  TfmURL* dialog_ = nullptr;  // a child of the main window
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  TBackgroundTask task_;  // last: its thread is waited for before the rest goes
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeUrlCommands(TfmMainForm& window) { return std::make_unique<TUrlCommands>(window); }

}  // namespace px::browser
