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

#include "codecs/io/load_result.h"
#include "codecs/io/params.h"
#include "platform/colour/display_colour.h"
#include "platform/qt/display_image.h"
#include "viewer/animation_player.h"

namespace px::viewer {

// Which monitor's colours pictures are made in: the program's screen, or one of several
// (then the decoded pixels are kept with the picture, so that moving the window to
// another monitor converts them again without reading the file).
struct TViewColours {
  bool ownScreen = false;  // false: the program's screen (DisplayMonitorProfile)
  platform::TScreenId screen;
  bool keepSource = false;
  bool operator==(const TViewColours&) const = default;
};

struct TLoadedImage {
  QString path;
  TLoadResult result;
  std::shared_ptr<const TIOParamsVals> params;
  std::shared_ptr<const platform::TDisplayImage> image;  // empty when nothing could be read
  bool fromCache = false;
  double decodeMs = 0;
  // The colour settings the picture was made under (platform::DisplayColourGeneration):
  // its pixels are in the monitor's profile while colour management is on, so editing and
  // saving read the file again rather than take these.
  uint64_t colourGeneration = 0;
  TViewColours colours;  // the monitor it was made for
};

class TImageLoader : public QObject {
  Q_OBJECT
 public:
  using TDone = std::function<void(const TLoadedImage&)>;

  explicit TImageLoader(QObject* parent = nullptr);
  ~TImageLoader() override;

  // Reads the image (or takes the prefetched copy). `done` runs on the interface thread,
  // only while no newer Open or Abort came. BMP images are shown without their alpha
  // channel.
  void Open(const QString& path, TDone done);
  // Reads page `page` of a multi-page file through its decoder, as Open does otherwise
  // (the prefetched copy is the first page and is not taken).
  void OpenPage(const QString& path, int page, TDone done);
  // Stops the current open; its `done` never runs.
  void Abort();
  bool Busy() const { return static_cast<bool>(current_); }

  // Decodes `path` into the cache, replacing what was there; at a lower priority unless
  // the file is `wanted` for sure (the slideshow's next step).
  void Prefetch(const QString& path, bool wanted = false);
  QString CachedPath() const;  // the prefetched (or prefetching) file, empty when none
  bool CacheReady() const;
  void ClearCache();

  // Opens an animation and lays its first frame off the interface thread; `done` runs on
  // the interface thread unless a newer OpenAnimation came. The player then belongs to
  // the interface thread.
  void OpenAnimation(const QString& path, std::function<void(std::shared_ptr<TAnimationPlayer>)> done);

  // The monitor the next pictures are made for; a prefetched picture made for another is
  // dropped.
  void SetViewColours(const TViewColours& colours);
  const TViewColours& ViewColours() const { return colours_; }
  // `image` (made from a file, with its colour source) in the colours of the current
  // monitor, from its kept pixels, off the interface thread; `done` runs on the interface
  // thread with the new picture and its parameters, unless another Remake or Abort came.
  using TRemade = std::function<void(std::shared_ptr<const platform::TDisplayImage>, std::shared_ptr<const TIOParamsVals>)>;
  void Remake(std::shared_ptr<const platform::TDisplayImage> image, std::shared_ptr<const TIOParamsVals> params,
              TRemade done);

  // How many files were read from disk (tests).
  int DecodeCount() const { return decodeCount_; }

 signals:
  void progress(int percent);

 private:
  struct TJob;
  std::shared_ptr<TJob> StartJob(const QString& path, bool prefetch, int page = 0, bool wanted = false);
  void JobFinished(const std::shared_ptr<TJob>& job);

  QThreadPool pool_;          // opens: the user waits for them
  QThreadPool prefetchPool_;  // the neighbour, at a lower priority
  std::shared_ptr<TJob> current_;  // the open whose result is wanted
  std::shared_ptr<TJob> cache_;    // the prefetched neighbour
  quint64 generation_ = 0;
  quint64 remakeSerial_ = 0;
  TViewColours colours_;
  quint64 openSerial_ = 0;
  int decodeCount_ = 0;
  std::shared_ptr<std::atomic<bool>> animationCancel_;
};

// Decodes a whole image (page `page` of a multi-page file) as the viewer shows it
// (thread-safe, used by the jobs and tests).
TLoadedImage DecodeForView(const QString& path, std::atomic<bool>& cancel, const std::function<void(int)>& progress,
                           int page = 0, const TViewColours& colours = {});

}  // namespace px::viewer
