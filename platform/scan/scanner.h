#pragma once
// Scanners through SANE: the device list and acquiring one page into a bitmap.
//
// SANE is one library state per process; every call here is serialised by one lock,
// except TScanJob::Cancel, which the SANE interface allows from any thread at any time.
// A scan blocks for as long as the device takes: run it off the interface thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px::platform {

struct TScanDevice {
  std::string name;    // what TScanJob is given ("test:0", "epson2:net:...")
  std::string vendor, model, type;
  // "Vendor Model (name)", for the source chooser.
  std::string Label() const;
};

enum class TScanStatus {
  Ok,
  NoDevice,    // none configured or found, or the chosen one is gone
  DeviceBusy,
  Cancelled,
  Failed,      // the backend's own words are in the message
};

struct TScanListResult {
  TScanStatus status = TScanStatus::Failed;
  std::vector<TScanDevice> devices;
  std::string message;
};

// Starts SANE afresh (so devices plugged in since and configuration changes are seen)
// and lists every device, local and on the network. Waits while a scan runs.
TScanListResult ListScanDevices();

struct TScanResult {
  TScanStatus status = TScanStatus::Failed;
  std::string message;
  // px1g (line art), px8g, px16g, px24RGB or pxRGB48, as the device delivered it.
  TPxBitmap bitmap;
  double dpi = 0;  // 0 when the device does not say
};

class TScanJob {
 public:
  // `device` from ListScanDevices; empty means the first device there is.
  explicit TScanJob(std::string device);
  ~TScanJob();
  TScanJob(const TScanJob&) = delete;
  TScanJob& operator=(const TScanJob&) = delete;

  // Backend options set by name before the scan ("mode" = "Color", "resolution" = "150");
  // numbers and booleans ("true"/"false") as text. An option the device lacks is skipped.
  void SetOption(std::string name, std::string value);

  // Scans one page (every frame of it). `progress` gets 0..100, or -1 while the length
  // is unknown (hand scanners); it runs on the scanning thread.
  TScanResult Run(const std::function<void(int percent)>& progress = {});

  // From any thread: the running scan ends with TScanStatus::Cancelled.
  void Cancel();

 private:
  std::string device_;
  std::vector<std::pair<std::string, std::string>> options_;
  std::atomic<bool> cancelled_{false};
  std::mutex handleMutex_;  // guards handle_ between Run and Cancel
  void* handle_ = nullptr;
};

}  // namespace px::platform
