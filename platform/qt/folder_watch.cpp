/*
 * Holds one inotify descriptor that watches at most one folder, with a socket notifier that calls
 * Read on the interface thread whenever events are waiting. Read drains the descriptor, keeps only
 * the current watch's events, turns file events into added, removed or changed names, and emits
 * either lost or the collected changes.
 */
#include "platform/qt/folder_watch.h"

#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>

namespace px::platform {

namespace {
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}

TFolderWatch::TFolderWatch(QObject* parent) : QObject(parent) {
  // Nonblocking, so Read's loop stops once the queue is empty; when this fails the object stays
  // inert and Watch does nothing.
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
}

TFolderWatch::~TFolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void TFolderWatch::Watch(const QString& folder) {
  if (fd_ < 0) return;
  if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
  wd_ = -1;
  if (!folder.isEmpty()) wd_ = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kMask);
}

void TFolderWatch::Read() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  std::vector<TFolderChange> changes;
  bool lost = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // A read of 0, or -1 once the queue is drained, ends the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      // The header is copied out, so its alignment within the buffer does not matter; event.len
      // includes the name's padding, which brings `at` to the next header.
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        lost = true;
        continue;
      }
      // Events of a folder watched before are still queued after a switch.
      if (event.wd != wd_) continue;
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        lost = true;
        continue;
      }
      if (event.len == 0 || (event.mask & IN_ISDIR)) continue;
      const QString file = QFile::decodeName(QByteArray(name, static_cast<qsizetype>(strnlen(name, event.len))));
      if (event.mask & (IN_CREATE | IN_MOVED_TO))
        changes.push_back({TFolderChange::TKind::Added, file});
      else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
        changes.push_back({TFolderChange::TKind::Removed, file});
      else if (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB))
        changes.push_back({TFolderChange::TKind::Changed, file});
    }
  }
  // lost takes precedence: changes read in the same pass are not emitted.
  if (lost)
    emit this->lost();
  else if (!changes.empty())
    emit changed(changes);
}

}  // namespace px::platform
