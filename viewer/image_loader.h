#pragma once
// Decoding for the viewer, off the interface thread: the current open (a newer one stops
// it) and the prefetched neighbour, whose decoded picture a later open of the same file
// takes instead of reading the file again.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "codecs/io/params.h"
#include "platform/qt/display_image.h"

namespace px::viewer {

struct TLoadedImage {
  QString path;
  int fileType = 0;
  std::shared_ptr<const TIOParamsVals> params;
  std::shared_ptr<const platform::TDisplayImage> image;  // empty when nothing could be read
  bool fromCache = false;
  double decodeMs = 0;
};

class TImageLoader : public QObject {
  Q_OBJECT
 public:
  using TDone = std::function<void(const TLoadedImage&)>;

  explicit TImageLoader(QObject* parent = nullptr);
  ~TImageLoader() override;

  // Reads the file's parameters and, for a known format, the image (or takes the
  // prefetched copy). `done` runs on the interface thread, only while no newer Open or
  // Abort came. BMP images are shown without their alpha channel.
  void Open(const QString& path, TDone done);
  // Stops the current open; its `done` never runs.
  void Abort();
  bool Busy() const { return static_cast<bool>(current_); }

  // Decodes `path` (by its extension) into the cache, replacing what was there.
  void Prefetch(const QString& path);
  QString CachedPath() const;  // the prefetched (or prefetching) file, empty when none
  bool CacheReady() const;
  void ClearCache();

  // Reads every frame of an animated GIF, placed on its logical screen; delays in ms.
  struct TFrames {
    std::vector<std::shared_ptr<const platform::TDisplayImage>> frames;
    std::vector<int> delays;
    std::shared_ptr<const TIOParamsVals> params;  // of frame 0
  };
  void OpenFrames(const QString& path, std::function<void(const TFrames&)> done);

  // How many files were read from disk (tests).
  int DecodeCount() const { return decodeCount_; }

 signals:
  void progress(int percent);

 private:
  struct TJob;
  std::shared_ptr<TJob> StartJob(const QString& path, bool prefetch);
  void JobFinished(const std::shared_ptr<TJob>& job);

  QThreadPool pool_;          // opens: the user waits for them
  QThreadPool prefetchPool_;  // the neighbour, at a lower priority
  std::shared_ptr<TJob> current_;  // the open whose result is wanted
  std::shared_ptr<TJob> cache_;    // the prefetched neighbour
  quint64 generation_ = 0;
  int decodeCount_ = 0;
  std::shared_ptr<std::atomic<bool>> framesCancel_;
};

// Decodes a whole image as the viewer shows it (thread-safe, used by the jobs and tests).
TLoadedImage DecodeForView(const QString& path, bool byExtension, std::atomic<bool>& cancel,
                           const std::function<void(int)>& progress);

}  // namespace px::viewer
