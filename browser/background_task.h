#pragma once
// One blocking job (a download, a scan, a device search) on a thread of its own, with what
// it has to say handed back to the interface thread.

#include <functional>
#include <thread>

#include <QObject>

namespace px::browser {

class TBackgroundTask {
 public:
  TBackgroundTask() = default;
  // Waits for the job: whoever owns a task stops its job first (cancel flag, Cancel()).
  ~TBackgroundTask();
  TBackgroundTask(const TBackgroundTask&) = delete;
  TBackgroundTask& operator=(const TBackgroundTask&) = delete;

  // Runs `work` on a new thread. False while an earlier job still runs.
  bool Start(std::function<void()> work);
  bool Running() const { return running_; }
  // From any thread: runs `f` on the interface thread, unless the task is gone by then.
  void Post(std::function<void()> f);
  // Called from work's last Post: the thread is done, a new job may start.
  void Finished();

 private:
  QObject context_;  // posted calls die with it
  std::thread thread_;
  bool running_ = false;  // interface thread only
};

}  // namespace px::browser
