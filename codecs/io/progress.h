#pragma once
// The progress record handed to every codec: a percentage callback and the Aborting flag.

#include <atomic>
#include <functional>
#include <string>

namespace px {

class TPxProgress {
 public:
  using Handler = std::function<void(int percent)>;
  TPxProgress(Handler handler, std::atomic<bool>* aborting, std::string* error = nullptr)
      : handler_(std::move(handler)), aborting_(aborting), error_(error) {}

  // Calls the handler only when the percentage changes.
  void Report(int percent) {
    if (percent == last_) return;
    last_ = percent;
    if (handler_) handler_(percent);
  }
  // Percentage of done out of total (integer division, as the codecs report it).
  void ReportPart(long long done, long long total) {
    if (total > 0) Report(static_cast<int>(done * 100 / total));
  }
  bool Aborting() const { return aborting_ && aborting_->load(std::memory_order_relaxed); }
  void SetAborting(bool v = true) {
    if (aborting_) aborting_->store(v, std::memory_order_relaxed);
  }
  // Sets Aborting and records a readable reason (kept when one is already recorded).
  void Fail(const std::string& reason) {
    SetAborting(true);
    if (error_ && error_->empty()) *error_ = reason;
  }
  void ForceReport(int percent) {
    last_ = percent;
    if (handler_) handler_(percent);
  }

 private:
  Handler handler_;
  std::atomic<bool>* aborting_;
  std::string* error_;
  int last_ = -1;
};

}  // namespace px
