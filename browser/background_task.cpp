/*
 * Runs one job thread at a time, joined by Finished or the destructor; Post queues calls onto
 * context_'s thread.
 */
#include "browser/background_task.h"

#include <QMetaObject>

namespace px::browser {

TBackgroundTask::~TBackgroundTask() {
  if (thread_.joinable()) thread_.join();
}

bool TBackgroundTask::Start(std::function<void()> work) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();
  running_ = true;
  // Assigning over a joinable std::thread calls std::terminate, so the join above must come first.
  thread_ = std::thread(std::move(work));
  return true;
}

void TBackgroundTask::Post(std::function<void()> f) {
  QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
}

void TBackgroundTask::Finished() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

}  // namespace px::browser
