#include "viewer/image_loader.h"

#include <algorithm>
#include <climits>
#include <new>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_decoder.h"
#include "codecs/io/image_io.h"
#include "platform/colour/display_colour.h"
#include "platform/qt/worker_priority.h"

namespace px::viewer {

namespace {

struct TFileStamp {
  qint64 size = -1;
  qint64 modified = 0;
  bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const QString& path) {
  const QFileInfo fi(path);
  return fi.exists() ? TFileStamp{fi.size(), fi.lastModified().toMSecsSinceEpoch()} : TFileStamp{};
}

void PrepareParams(TIOParamsVals& p) {
  p.JPEG_DCTMethod = 1;  // fast integer transform for display
  p.JPEG_EnableAdjustOrientation = true;
}

// Readers turn CMYK into RGB by formula; the file's profile needs the inks themselves.
void ReadInks(const QString& path, TPxBitmap& bitmap, std::atomic<bool>& cancel) {
  TPxBitmap inks;
  TImageIO io(&inks);
  PrepareParams(io.Params);
  io.NativePixelFormat = true;
  io.CancelFlag = &cancel;
  if (io.Load(QFile::encodeName(path).toStdString()).HasImage() && inks.PixelFormat() == pxCMYK &&
      inks.Width() == bitmap.Width() && inks.Height() == bitmap.Height())
    bitmap = std::move(inks);
}

// Into the monitor's profile here, once per decode, so painting never converts.
// The inks are read again only for the first page: that is the page a plain load returns.
void BringToDisplayColours(const QString& path, const TIOParamsVals& params, TPxBitmap& bitmap,
                           std::atomic<bool>& cancel, bool firstPage) {
  if (firstPage && platform::NeedsOwnPixelFormat(bitmap, params.InputICC)) ReadInks(path, bitmap, cancel);
  try {
    platform::ToDisplayColours(bitmap, params.InputICC);
  } catch (const std::bad_alloc&) {
    bitmap = TPxBitmap();
  }
}

}  // namespace

TLoadedImage DecodeForView(const QString& path, std::atomic<bool>& cancel, const std::function<void(int)>& progress,
                           int page) {
  QElapsedTimer timer;
  timer.start();
  TLoadedImage result;
  result.path = path;
  result.colourGeneration = platform::DisplayColourGeneration();
  TPxBitmap bitmap;
  auto params = std::make_shared<TIOParamsVals>();
  const std::string name = QFile::encodeName(path).toStdString();
  if (page == 0) {
    TImageIO io(&bitmap);
    PrepareParams(io.Params);
    io.CancelFlag = &cancel;
    if (progress) io.OnProgress = [&](TImageIO&, int percent) { progress(percent); };
    result.result = io.Load(name);
    *params = io.Params;
  } else if (auto decoder = TImageDecoder::Open(name, result.result)) {
    TIOParamsVals options;
    PrepareParams(options);
    result.result = decoder->ReadFrame(page, options, bitmap, *params, {&cancel, progress});
  }
  if (cancel) return result;
  if (result.result.HasImage()) BringToDisplayColours(path, *params, bitmap, cancel, page == 0);
  if (cancel) return result;
  result.image = platform::MakeDisplayImage(std::move(bitmap), params->FileType != ioBMP);
  if (result.result.HasImage() && result.image->IsEmpty())
    result.result = TLoadResult::Failure(TLoadReason::OutOfMemory, result.result.fileType);
  result.params = std::move(params);
  result.decodeMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  return result;
}

struct TImageLoader::TJob {
  QString path;
  bool prefetch = false;
  bool lowPriority = false;  // a neighbour that may not be wanted
  int page = 0;
  TFileStamp stamp;
  std::atomic<bool> cancel{false};
  bool finished = false;  // interface thread only
  TLoadedImage result;
  std::vector<std::pair<quint64, TDone>> waiters;  // generation, callback
};

TImageLoader::TImageLoader(QObject* parent) : QObject(parent) {
  pool_.setMaxThreadCount(2);
  prefetchPool_.setMaxThreadCount(1);
}

TImageLoader::~TImageLoader() {
  if (current_) current_->cancel = true;
  if (cache_) cache_->cancel = true;
  if (animationCancel_) *animationCancel_ = true;
  pool_.waitForDone();
  prefetchPool_.waitForDone();
}

std::shared_ptr<TImageLoader::TJob> TImageLoader::StartJob(const QString& path, bool prefetch, int page, bool wanted) {
  auto job = std::make_shared<TJob>();
  job->path = path;
  job->prefetch = prefetch;
  job->lowPriority = prefetch && !wanted;
  job->page = page;
  job->stamp = StampOf(path);
  ++decodeCount_;
  QPointer<TImageLoader> self(this);
  // Newer opens start first: a key held down queues opens that the next one supersedes,
  // and those are dropped without touching their files.
  const int priority = prefetch ? 0 : static_cast<int>(std::min<quint64>(++openSerial_, INT_MAX));
  (job->lowPriority ? prefetchPool_ : pool_).start([self, job] {
    if (job->cancel) return;
    if (job->lowPriority) platform::LowerThisThreadPriority();
    auto report = [self, job](int percent) {
      if (job->prefetch || percent % 5 != 0) return;
      QMetaObject::invokeMethod(self.data(), [self, job, percent] {
        if (self && self->current_ == job) emit self->progress(percent);
      }, Qt::QueuedConnection);
    };
    TLoadedImage result = DecodeForView(job->path, job->cancel, report, job->page);
    QMetaObject::invokeMethod(self.data(), [self, job, result] {
      if (!self) return;
      job->result = result;
      job->finished = true;
      self->JobFinished(job);
    }, Qt::QueuedConnection);
  }, priority);
  return job;
}

void TImageLoader::JobFinished(const std::shared_ptr<TJob>& job) {
  if (job->cancel) return;
  auto waiters = std::move(job->waiters);
  job->waiters.clear();
  if (current_ == job) current_.reset();
  for (auto& [generation, done] : waiters)
    if (generation == generation_ && done) done(job->result);
}

void TImageLoader::Open(const QString& path, TDone done) {
  Abort();
  const quint64 generation = generation_;
  if (cache_ && cache_->path == path && !cache_->cancel && cache_->stamp == StampOf(path)) {
    if (cache_->finished && cache_->result.colourGeneration != platform::DisplayColourGeneration()) {
      ClearCache();  // decoded for other colours
    } else if (cache_->finished) {
      TLoadedImage copy = cache_->result;
      copy.fromCache = true;
      copy.decodeMs = 0;
      if (copy.image && !copy.image->IsEmpty()) {
        done(copy);
        return;
      }
    } else {
      // Still decoding: wait for it instead of reading the file a second time.
      current_ = cache_;
      cache_->waiters.emplace_back(generation, [done](const TLoadedImage& r) {
        TLoadedImage copy = r;
        copy.fromCache = true;
        done(copy);
      });
      return;
    }
  }
  // A prefetch of another file would only compete with this decode.
  if (cache_ && !cache_->finished) {
    cache_->cancel = true;
    cache_.reset();
  }
  current_ = StartJob(path, false);
  current_->waiters.emplace_back(generation, std::move(done));
}

void TImageLoader::OpenPage(const QString& path, int page, TDone done) {
  Abort();
  current_ = StartJob(path, false, page);
  current_->waiters.emplace_back(generation_, std::move(done));
}

void TImageLoader::Abort() {
  ++generation_;
  if (current_ && current_ != cache_) current_->cancel = true;
  current_.reset();
}

void TImageLoader::Prefetch(const QString& path, bool wanted) {
  if (cache_ && cache_->path == path && !cache_->cancel && cache_->stamp == StampOf(path)) return;
  if (cache_) cache_->cancel = true;
  cache_ = StartJob(path, true, 0, wanted);
}

QString TImageLoader::CachedPath() const { return cache_ ? cache_->path : QString(); }
bool TImageLoader::CacheReady() const { return cache_ && cache_->finished; }

void TImageLoader::ClearCache() {
  if (cache_ && cache_ != current_) cache_->cancel = true;
  cache_.reset();
}

void TImageLoader::OpenAnimation(const QString& path, std::function<void(std::shared_ptr<TAnimationPlayer>)> done) {
  if (animationCancel_) *animationCancel_ = true;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  animationCancel_ = cancel;
  QPointer<TImageLoader> self(this);
  pool_.start([self, path, cancel, done] {
    auto player = std::make_shared<TAnimationPlayer>(path, cancel.get());
    QMetaObject::invokeMethod(self.data(), [self, cancel, done, player] {
      if (self && !*cancel) done(player);
    }, Qt::QueuedConnection);
  });
}

}  // namespace px::viewer
