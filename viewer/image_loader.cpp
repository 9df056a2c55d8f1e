#include "viewer/image_loader.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "codecs/io/format_registry.h"
#include "codecs/colour/bitmap_colour.h"
#include "codecs/colour/colour_transform.h"
#include "codecs/io/image_decoder.h"
#include "codecs/io/image_io.h"
#include "codecs/metadata/exif.h"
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

colour::TColourProfile MonitorFor(const TViewColours& colours) {
  return colours.ownScreen ? platform::ScreenMonitorProfile(colours.screen) : platform::DisplayMonitorProfile();
}

// Pixels now in the monitor's colours carry its profile, so a picture saved or copied
// from the viewer is described by the profile its pixels are in, not the file's.
void TagWithMonitorProfile(TIOParamsVals& params, const colour::TColourProfile& monitor) {
  params.InputICC.data = monitor.Bytes();
  params.InputICC.applied = false;
}

// Into the monitor's profile here, once per decode, so painting never converts.
// The inks are read again only for the first page: that is the page a plain load returns.
// `source` gets what the conversion starts from (the pixels only when they are to be kept).
void BringToDisplayColours(const QString& path, TIOParamsVals& params, TPxBitmap& bitmap, std::atomic<bool>& cancel,
                           bool firstPage, const TViewColours& colours,
                           std::shared_ptr<platform::TColourSource>& source) {
  if (!platform::DisplayColourManaged()) return;
  if (firstPage && platform::NeedsOwnPixelFormat(bitmap, params.InputICC)) ReadInks(path, bitmap, cancel);
  try {
    source = std::make_shared<platform::TColourSource>();
    source->icc = params.InputICC;
    source->useAlpha = params.FileType != ioBMP;
    if (colours.keepSource) source->pixels = bitmap;
    const colour::TColourProfile monitor = MonitorFor(colours);
    if (platform::ToDisplayColours(bitmap, params.InputICC, monitor)) TagWithMonitorProfile(params, monitor);
  } catch (const std::bad_alloc&) {
    bitmap = TPxBitmap();
  }
}

// A JPEG photo with an RGB profile: the JPEG reader decodes on one core, so the rows it has
// finished are converted on a second one while it goes on, instead of after it.
class TBandConverter {
 public:
  TBandConverter(std::shared_ptr<const colour::TColourTransform> t, std::atomic<bool>& cancel)
      : transform_(std::move(t)), cancel_(cancel) {}
  ~TBandConverter() { Stop(); }

  // The reader says `percent` of the rows are in `bitmap`: rows below percent * h / 100
  // are final (it writes each row once, top to bottom).
  void Progress(TPxBitmap& bitmap, int percent) {
    if (bitmap.IsEmpty() || bitmap.PixelFormat() != px24RGB) return;
    const int ready = static_cast<int>(static_cast<long long>(bitmap.Height()) * std::clamp(percent, 0, 100) / 100);
    std::lock_guard lock(mutex_);
    if (!bitmap_) {
      bitmap_ = &bitmap;
      helper_ = std::thread([this] { Run(); });
    }
    if (bitmap_ != &bitmap || ready <= ready_) return;
    ready_ = ready;
    wake_.notify_one();
  }
  // Waits for the helper; returns how many rows from the top are converted.
  int Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_one();
    }
    if (helper_.joinable()) helper_.join();
    return converted_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || ready_ > converted_; });
      if (ready_ <= converted_ || cancel_) return;  // stopping with nothing left
      const int first = converted_, end = ready_;
      lock.unlock();
      const int w = bitmap_->Width();
      for (int y = first; y < end && !cancel_; ++y) transform_->ApplyRow(bitmap_->Scanline(y), bitmap_->Scanline(y), w);
      lock.lock();
      converted_ = end;
    }
  }

  std::shared_ptr<const colour::TColourTransform> transform_;
  std::atomic<bool>& cancel_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread helper_;
  TPxBitmap* bitmap_ = nullptr;
  int ready_ = 0, converted_ = 0;
  bool stopping_ = false;
};

// The transform for a tagged RGB JPEG while colour management is on, else null.
std::shared_ptr<const colour::TColourTransform> BandTransformFor(const QString& path, const TViewColours& colours) {
  if (!platform::DisplayColourManaged()) return nullptr;
  TPxBitmap none;
  TImageIO peek(&none);
  try {
    peek.ReadInfoFromFile(QFile::encodeName(path).toStdString());
  } catch (const std::exception&) {
    return nullptr;
  }
  const TIOParamsVals& p = peek.Params;
  if (peek.Aborting || p.FileType != ioJPEG || p.SamplesPerPixel != 3 || p.InputICC.ColorSpace() != "RGB ")
    return nullptr;
  const colour::TColourProfile source = colour::EmbeddedProfile(p.InputICC, px24RGB);
  if (!source.IsValid()) return nullptr;
  auto t = colour::FindTransform(source, colour::TPixelLayout::Bgr8, MonitorFor(colours), colour::TPixelLayout::Bgr8);
  return t && !t->IsIdentity() ? t : nullptr;
}

TLoadedImage Decode(const QString& path, std::atomic<bool>& cancel, const std::function<void(int)>& progress,
                    int page, bool bandsAllowed, const TViewColours& colours) {
  QElapsedTimer timer;
  timer.start();
  TLoadedImage result;
  result.path = path;
  result.colourGeneration = platform::DisplayColourGeneration();
  result.colours = colours;
  std::shared_ptr<platform::TColourSource> source;
  TPxBitmap bitmap;
  auto params = std::make_shared<TIOParamsVals>();
  const std::string name = QFile::encodeName(path).toStdString();
  if (page != 0) {
    if (auto decoder = TImageDecoder::Open(name, result.result)) {
      TIOParamsVals options;
      PrepareParams(options);
      result.result = decoder->ReadFrame(page, options, bitmap, *params, {&cancel, progress});
    }
    if (cancel) return result;
    if (result.result.HasImage()) BringToDisplayColours(path, *params, bitmap, cancel, false, colours, source);
  } else {
    TImageIO io(&bitmap);
    PrepareParams(io.Params);
    io.CancelFlag = &cancel;
    std::optional<TBandConverter> bands;
    // Kept pixels have to be taken before the conversion, so they go without bands.
    const auto bandTransform = bandsAllowed && !colours.keepSource ? BandTransformFor(path, colours) : nullptr;
    if (bandTransform) {
      bands.emplace(bandTransform, cancel);
      // Turned after the last band, not under the converting thread's feet.
      io.Params.JPEG_EnableAdjustOrientation = io.Params.EnableAdjustOrientation = false;
    }
    io.OnProgress = [&](TImageIO&, int percent) {
      if (bands) bands->Progress(bitmap, percent);
      if (progress) progress(percent);
    };
    result.result = io.Load(name);
    if (bands) {
      const int converted = bands->Stop();
      const bool same = io.Params.FileType == ioJPEG && bitmap.PixelFormat() == px24RGB && !cancel;
      if (same && converted < bitmap.Height()) {
        bandTransform->Apply(bitmap.Scanline(converted), static_cast<ptrdiff_t>(bitmap.RowLen()),
                             bitmap.Scanline(converted), static_cast<ptrdiff_t>(bitmap.RowLen()), bitmap.Width(),
                             bitmap.Height() - converted);
      }
      if (same) {
        source = std::make_shared<platform::TColourSource>();
        source->icc = io.Params.InputICC;
        TagWithMonitorProfile(io.Params, MonitorFor(colours));
      }
      if (!bitmap.IsEmpty() && ApplyExifOrientation(bitmap, io.Params.EXIF_Orientation)) {
        io.Params.EXIF_Orientation = 1;
        io.Params.Width = bitmap.Width();
        io.Params.Height = bitmap.Height();
      }
      if (cancel) return result;
      // Not the JPEG the first look found (the file was replaced): read it again plainly.
      if (!same && converted > 0) return Decode(path, cancel, progress, page, false, colours);
      if (!same && result.result.HasImage()) BringToDisplayColours(path, io.Params, bitmap, cancel, true, colours, source);
    } else {
      if (cancel) return result;
      if (result.result.HasImage()) BringToDisplayColours(path, io.Params, bitmap, cancel, true, colours, source);
    }
    *params = io.Params;
  }
  if (cancel) return result;
  auto image = platform::MakeDisplayImage(std::move(bitmap), params->FileType != ioBMP);
  image->colourSource = std::move(source);
  result.image = std::move(image);
  if (result.result.HasImage() && result.image->IsEmpty())
    result.result = TLoadResult::Failure(TLoadReason::OutOfMemory, result.result.fileType);
  result.params = std::move(params);
  result.decodeMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  return result;
}

}  // namespace

TLoadedImage DecodeForView(const QString& path, std::atomic<bool>& cancel, const std::function<void(int)>& progress,
                           int page, const TViewColours& colours) {
  return Decode(path, cancel, progress, page, true, colours);
}

struct TImageLoader::TJob {
  QString path;
  bool prefetch = false;
  bool lowPriority = false;  // a neighbour that may not be wanted
  int page = 0;
  TViewColours colours;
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
  job->colours = colours_;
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
    TLoadedImage result = DecodeForView(job->path, job->cancel, report, job->page, job->colours);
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
    if (cache_->colours != colours_ ||
        (cache_->finished && cache_->result.colourGeneration != platform::DisplayColourGeneration())) {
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
  ++remakeSerial_;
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

void TImageLoader::SetViewColours(const TViewColours& colours) { colours_ = colours; }

void TImageLoader::Remake(std::shared_ptr<const platform::TDisplayImage> image,
                          std::shared_ptr<const TIOParamsVals> params, TRemade done) {
  const quint64 serial = ++remakeSerial_;
  if (!image || !image->colourSource || image->colourSource->pixels.IsEmpty() || !params) return;
  QPointer<TImageLoader> self(this);
  pool_.start([self, image, params, done, serial, colours = colours_] {
    const platform::TColourSource& source = *image->colourSource;
    std::shared_ptr<const platform::TDisplayImage> remade;
    auto remadeParams = std::make_shared<TIOParamsVals>(*params);
    try {
      TPxBitmap pixels = source.pixels;
      remadeParams->InputICC = source.icc;
      const colour::TColourProfile monitor = MonitorFor(colours);
      if (platform::ToDisplayColours(pixels, source.icc, monitor)) TagWithMonitorProfile(*remadeParams, monitor);
      auto made = platform::MakeDisplayImage(std::move(pixels), source.useAlpha);
      made->colourSource = image->colourSource;
      if (!made->IsEmpty()) remade = std::move(made);
    } catch (const std::bad_alloc&) {
    }
    if (!remade) return;  // out of memory: the picture stays in the old monitor's colours
    QMetaObject::invokeMethod(self.data(), [self, done, serial, remade, remadeParams] {
      if (self && self->remakeSerial_ == serial) done(remade, remadeParams);
    }, Qt::QueuedConnection);
  });
}

void TImageLoader::OpenAnimation(const QString& path, std::function<void(std::shared_ptr<TAnimationPlayer>)> done) {
  if (animationCancel_) *animationCancel_ = true;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  animationCancel_ = cancel;
  QPointer<TImageLoader> self(this);
  pool_.start([self, path, cancel, done, colours = colours_] {
    colour::TColourProfile monitor;
    if (platform::DisplayColourManaged()) monitor = MonitorFor(colours);
    auto player = std::make_shared<TAnimationPlayer>(path, cancel.get(), std::move(monitor));
    QMetaObject::invokeMethod(self.data(), [self, cancel, done, player] {
      if (self && !*cancel) done(player);
    }, Qt::QueuedConnection);
  });
}

}  // namespace px::viewer
