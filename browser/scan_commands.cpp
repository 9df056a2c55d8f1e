// Select Source and Acquire: the scanners SANE finds with the mode and resolution to scan
// at (kept in the settings), and one page scanned on a worker (progress and Cancel in the
// viewer's bar) into the viewer as a new, unsaved image.

#include <QApplication>

#include "browser/background_task.h"
#include "browser/command_group.h"
#include "browser/main_window.h"
#include "browser/scan_source_dialog.h"
#include "browser/user_message.h"
#include "platform/scan/scanner.h"
#include "shell/scan_settings.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

using platform::TScanStatus;

const char* ScanFailureKey(TScanStatus status) {
  switch (status) {
    case TScanStatus::Ok:
    case TScanStatus::Cancelled: return nullptr;
    case TScanStatus::NoDevice: return "Message_Scan_NoDevice";
    case TScanStatus::DeviceBusy: return "Message_Scan_Busy";
    case TScanStatus::Failed: return "Message_Scan_Failed";
  }
  return "Message_Scan_Failed";
}

class TScanCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  ~TScanCommands() override {
    if (job_) job_->Cancel();
  }

  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actSelectSource", WithViewer([this](viewer::TfmViewer& v) { SelectSource(v); }));
    c.OnExecute("actAquire", WithViewer([this](viewer::TfmViewer& v) { Acquire(v); }));
  }

 private:
  bool Busy(viewer::TfmViewer& v) {
    if (!task_.Running() && !v.TaskRunning()) return false;
    QApplication::beep();  // one long task at a time: its Cancel button is showing
    return true;
  }

  // Looking for devices can take seconds (network scanners), so it runs on the worker too.
  void SelectSource(viewer::TfmViewer& v) {
    if (Busy(v)) return;
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    v.BeginTask([dropped] { *dropped = true; });
    v.SetTaskProgress(-1);
    task_.Start([this, dropped, viewer = &v] {
      auto found = std::make_shared<platform::TScanListResult>(platform::ListScanDevices());
      task_.Post([this, found, dropped, viewer] {
        task_.Finished();
        viewer->EndTask();
        if (*dropped) return;
        if (found->status != TScanStatus::Ok || found->devices.empty()) {
          TellUser(window_, ScanFailureKey(found->status == TScanStatus::Ok ? TScanStatus::NoDevice : found->status), {},
                   found->message);
          return;
        }
        ChooseDevice(found->devices);
      });
    });
  }

  void ChooseDevice(const std::vector<platform::TScanDevice>& devices) {
    viewer::TfmViewer* v = window_.Viewer();
    TfmSelectSource dialog(window_.App().languages, devices, shell::LoadScanSettings(reg::UserRegistry()),
                           v && v->isVisible() ? static_cast<QWidget*>(v) : &window_);
    if (dialog.exec() == QDialog::Accepted) shell::SaveScanSettings(reg::UserRegistry(), dialog.Choice());
  }

  void Acquire(viewer::TfmViewer& v) {
    if (Busy(v)) return;
    const shell::TScanSettings settings = shell::LoadScanSettings(reg::UserRegistry());
    job_ = std::make_shared<platform::TScanJob>(settings.source);
    // Mode first: some devices offer other resolutions per mode. A value the device does
    // not take leaves its own.
    job_->SetOption("mode", settings.mode);
    job_->SetOption("resolution", std::to_string(settings.resolution));
    v.BeginTask([job = job_] { job->Cancel(); });
    const auto lastPercent = std::make_shared<std::atomic<int>>(-2);
    task_.Start([this, job = job_, lastPercent, viewer = &v] {
      auto result = std::make_shared<platform::TScanResult>(job->Run([this, lastPercent, viewer](int percent) {
        if (lastPercent->exchange(percent) != percent)
          task_.Post([viewer, percent] { viewer->SetTaskProgress(percent); });
      }));
      task_.Post([this, result, viewer] {
        task_.Finished();
        job_.reset();
        viewer->EndTask();
        if (result->status == TScanStatus::Ok) {
          if (!viewer->Editing().ConfirmDiscard(viewer)) return;  // the user keeps the edited picture
          if (!viewer->ShowUnsavedImage(std::move(result->bitmap))) TellUser(window_, "Message_Scan_Failed");
          return;
        }
        if (const char* key = ScanFailureKey(result->status)) TellUser(window_, key, {}, result->message);
      });
    });
  }

  std::shared_ptr<platform::TScanJob> job_;
  TBackgroundTask task_;  // last: its thread is waited for before the rest goes
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeScanCommands(TfmMainForm& window) { return std::make_unique<TScanCommands>(window); }

}  // namespace px::browser
