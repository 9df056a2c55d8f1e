// The slideshow's timings, run offscreen by bench/slideshow.sh:
//   slideshow_bench transitions            every style on a 1920x1080 view: frames per
//                                          second and the longest frame, the slowest style
//   slideshow_bench steps FOLDER [N]       the running program steps through FOLDER once
//                                          a second: how late each picture is on screen
//   slideshow_bench pages FILE             the multi-page window lists FILE: time to the
//                                          first thumbnails and the longest stall of the
//                                          interface thread while all pages load
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "browser/main_window.h"
#include "codecs/register_codecs.h"
#include "platform/qt/image_view.h"
#include "shell/app/program.h"
#include "viewer/multi_page_window.h"
#include "viewer/viewer_window.h"

using namespace px;

namespace {

// The longest gap between ticks of a 5 ms timer: how long the event loop was blocked.
class TStallWatch {
 public:
  TStallWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      worst_ = std::max(worst_, now - last_);
      last_ = now;
    });
    timer_.setTimerType(Qt::PreciseTimer);
    clock_.start();
    timer_.start(5);
  }
  double WorstMs() const { return std::max<qint64>(0, worst_ - 5'000'000) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, worst_ = 0;
};

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string LoadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toStdString() : std::string("?");
}

std::shared_ptr<platform::TDisplayImage> Picture(int w, int h, int seed) {
  auto d = std::make_shared<platform::TDisplayImage>();
  d->image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(d->image.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = qRgb((x * seed) & 255, (y + seed * 40) & 255, ((x ^ y) + seed) & 255);
  }
  return d;
}

int Transitions() {
  platform::TImageView view;
  view.resize(1920, 1080);
  view.show();
  const auto a = Picture(1920, 1080, 1), b = Picture(1920, 1080, 3);
  constexpr int kDuration = 1000;
  double slowestFps = 1e9, slowestFrame = 0, worstCpu = 0;
  int slowest = 0;
  for (int style = 1; style < platform::kTransitionCount; ++style) {
    view.SetImage(style % 2 ? a : b);
    QCoreApplication::processEvents();
    view.CaptureTransitionStart();
    view.SetImage(style % 2 ? b : a);
    std::vector<qint64> stamps;
    QElapsedTimer clock;
    QObject::connect(&view, &platform::TImageView::transitionFramePainted, &view,
                     [&] { stamps.push_back(clock.nsecsElapsed()); });
    QEventLoop loop;
    QObject::connect(&view, &platform::TImageView::transitionFinished, &loop, &QEventLoop::quit);
    clock.start();
    if (!view.RunTransition(static_cast<platform::TTransition>(style), kDuration, 7)) return 1;
    loop.exec();
    QObject::disconnect(&view, &platform::TImageView::transitionFramePainted, &view, nullptr);
    QObject::disconnect(&view, &platform::TImageView::transitionFinished, &loop, nullptr);
    if (stamps.size() < 2) return 1;
    // From the first frame on: the start (rendering the new picture once) is the open's.
    qint64 worst = 0;
    for (size_t i = 1; i < stamps.size(); ++i) worst = std::max(worst, stamps[i] - stamps[i - 1]);
    const double fps = static_cast<double>(stamps.size() - 1) / ((stamps.back() - stamps.front()) / 1e9);
    // The work of one frame alone, in this thread's processor time (other programs on the
    // machine do not count): composing and drawing the frame.
    QImage from = view.RenderFrame(), to = from.copy(), frame(from.size(), QImage::Format_RGB32);
    const platform::TTransitionNoise noise(from.size(), 7);
    const double cpuStart = ThreadCpuMs();
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i)
      platform::ComposeTransition(frame, from, to, static_cast<platform::TTransition>(style), (i + 0.5) / kFrames, noise);
    const double cpuPerFrame = (ThreadCpuMs() - cpuStart) / kFrames;
    worstCpu = std::max(worstCpu, cpuPerFrame);
    std::printf("style %2d: %5.1f fps, longest frame %5.1f ms, first frame after %5.1f ms; composing %4.1f ms of processor time\n",
                style, fps, worst / 1e6, stamps.front() / 1e6, cpuPerFrame);
    if (fps < slowestFps) slowestFps = fps, slowest = style;
    slowestFrame = std::max(slowestFrame, worst / 1e6);
  }
  std::printf("slowest style %d: %.1f fps (target >= 50); longest frame of any style %.1f ms (target <= 40) %s; "
              "composing a frame takes at most %.1f ms of processor time; load average %s\n",
              slowest, slowestFps, slowestFrame, slowestFps >= 50 && slowestFrame <= 40 ? "OK" : "OVER", worstCpu,
              LoadAverage().c_str());
  return 0;
}

int Steps(const QString& folder, int steps) {
  QTemporaryDir home;
  qputenv("PICTORALYNX_CONFIG_DIR", home.filePath(QStringLiteral("px")).toUtf8());
  app::TProgram program;
  if (program.Prepare({}, home.filePath(QStringLiteral("socket"))) != app::TProgram::TStart::Running) return 1;
  int code = 0;
  if (!program.Start({}, code)) return 1;
  browser::TfmMainForm* main = program.MainForm();
  viewer::TfmViewer* viewer = program.Viewer();
  if (!viewer->isVisible()) viewer->ToggleViewer();
  viewer->resize(1280, 800);
  QEventLoop loop;
  auto first = QObject::connect(viewer, &viewer::TfmViewer::imageShown, &loop, &QEventLoop::quit);
  main->SelectFolder(folder);
  loop.exec();
  QObject::disconnect(first);
  QTimer::singleShot(1500, &loop, &QEventLoop::quit);  // the neighbour is read ahead
  loop.exec();

  main->SlideShowTimer().setInterval(1000);
  QElapsedTimer clock;
  std::vector<double> lateness;
  // Step k is due k seconds after the start; it counts once its picture is painted.
  QObject::connect(viewer, &viewer::TfmViewer::imageShown, &loop, [&] {
    viewer->ImageView()->repaint();
    const double due = 1000.0 * static_cast<double>(lateness.size() + 1);
    lateness.push_back(clock.nsecsElapsed() / 1e6 - due);
    if (static_cast<int>(lateness.size()) >= steps) loop.quit();
  });
  clock.start();
  main->Commands().Execute("actSlideShow");
  QTimer::singleShot(1000 * (steps + 3), &loop, &QEventLoop::quit);
  loop.exec();
  if (viewer->State().SlideShowRunning) main->Commands().Execute("actSlideShow");
  if (lateness.empty()) return 1;
  std::sort(lateness.begin(), lateness.end());
  std::printf("slideshow steps at 1 s: %zu steps, median %.1f ms, worst %.1f ms after the step was due (target <= 50) %s\n",
              lateness.size(), lateness[lateness.size() / 2], lateness.back(), lateness.back() <= 50 ? "OK" : "OVER");
  main->close();
  return 0;
}

int Pages(const QString& file) {
  RegisterBuiltinCodecs();
  viewer::TfmMultiPage window;
  window.show();
  QCoreApplication::processEvents();
  TStallWatch stalls;
  QElapsedTimer clock;
  double firstMs = -1;
  QEventLoop loop;
  QObject::connect(&window, &viewer::TfmMultiPage::thumbnailReady, &loop, [&](int) {
    if (firstMs < 0) firstMs = clock.nsecsElapsed() / 1e6;
    // Scrolling down as thumbnails arrive makes every page wanted, one after another.
    window.Pages()->scrollToBottom();
    if (window.LoadedCount() == window.PageCount()) loop.quit();
  });
  QObject::connect(&window, &viewer::TfmMultiPage::pagesCounted, &loop, [&](int n) {
    if (n == 0) loop.quit();
  });
  clock.start();
  window.LoadPages(file);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  std::printf("multi-page window, %d pages: first thumbnail after %.1f ms (target <= 200), all after %.0f ms, "
              "longest stall of the interface thread %.1f ms (target <= 50) %s\n",
              window.PageCount(), firstMs, clock.nsecsElapsed() / 1e6, stalls.WorstMs(),
              firstMs >= 0 && firstMs <= 200 && stalls.WorstMs() <= 50 ? "OK" : "OVER");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1);
  if (mode == QLatin1String("transitions")) return Transitions();
  if (mode == QLatin1String("steps") && args.size() >= 3) return Steps(args[2], args.value(3, QStringLiteral("10")).toInt());
  if (mode == QLatin1String("pages") && args.size() >= 3) return Pages(args[2]);
  std::fprintf(stderr, "usage: slideshow_bench transitions | steps FOLDER [N] | pages FILE\n");
  return 2;
}
