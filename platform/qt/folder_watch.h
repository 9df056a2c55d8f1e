#pragma once
// Changes to the files of one folder as they happen (inotify): which name was added,
// removed or rewritten, so that a list can apply the change instead of listing again.

#include <vector>

#include <QObject>
#include <QSocketNotifier>
#include <QString>

namespace px::platform {

struct TFolderChange {
  enum class TKind { Added, Removed, Changed };
  TKind kind;
  QString name;
};

class TFolderWatch : public QObject {
  Q_OBJECT
 public:
  explicit TFolderWatch(QObject* parent = nullptr);
  ~TFolderWatch() override;

  // Watches `folder` instead of the previous one; an empty name stops watching.
  void Watch(const QString& folder);

 signals:
  // The changes read in one go, in the order they happened.
  void changed(const std::vector<px::platform::TFolderChange>& changes);
  // The kernel dropped events, or the folder itself was removed or renamed: only a new
  // listing tells what it holds now.
  void lost();

 private:
  void Read();
  int fd_ = -1;
  int wd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace px::platform
