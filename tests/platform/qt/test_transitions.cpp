// Transitions: every style's frames between two pictures, and the image view running one
// from the captured picture to the new one (paced by the clock, ended by a key).
#include <QSignalSpy>
#include <QtTest>

#include "platform/qt/image_view.h"
#include "platform/qt/transitions.h"

using namespace px;
using namespace px::platform;

namespace {

// Two pictures that differ everywhere, with structure so that moves and zooms show.
QImage Picture(int w, int h, bool second) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, second ? qRgb(200, (x * 3) & 0x7F, y & 0x7F) : qRgb(20, 128 + (y & 0x7F), 128 + ((x * 5) & 0x7F)));
  return image;
}

std::shared_ptr<TDisplayImage> Shown(const QImage& image) {
  auto d = std::make_shared<TDisplayImage>();
  d->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return d;
}

}  // namespace

class TestTransitions : public QObject {
  Q_OBJECT
 private slots:
  void everyStyleRunsFromTheOldPictureToTheNewOne() {
    const QImage from = Picture(96, 64, false), to = Picture(96, 64, true);
    const TTransitionNoise noise(from.size(), 7);
    QImage frame(from.size(), QImage::Format_RGB32);
    for (int n = 1; n < kTransitionCount; ++n) {
      const auto style = static_cast<TTransition>(n);
      const QByteArray name = "style " + QByteArray::number(n);
      ComposeTransition(frame, from, to, style, 0.5, noise);
      QVERIFY2(frame != from && frame != to, name);
      ComposeTransition(frame, from, to, style, 1.0, noise);
      QVERIFY2(frame == to, name);
      // Only the fades into the new picture start from black rather than the old one.
      if (style != TTransition::FadeIn) {
        ComposeTransition(frame, from, to, style, 0.0, noise);
        QVERIFY2(frame == from, name);
      }
    }
  }

  void randomPointsRevealTheirShareOfThePicture() {
    const QImage from = Picture(512, 256, false), to = Picture(512, 256, true);
    const TTransitionNoise noise(from.size(), 1);
    QImage frame(from.size(), QImage::Format_RGB32);
    ComposeTransition(frame, from, to, TTransition::RandomPoints, 0.25, noise);
    int fresh = 0;
    for (int y = 0; y < frame.height(); ++y)
      for (int x = 0; x < frame.width(); ++x) fresh += frame.pixel(x, y) == to.pixel(x, y);
    QCOMPARE(fresh, frame.width() * frame.height() / 4);
  }

  void theViewAnimatesAndAKeyEndsItAtOnce() {
    TImageView view;
    view.resize(160, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto oldPicture = Shown(Picture(160, 120, false)), newPicture = Shown(Picture(160, 120, true));
    view.SetImage(oldPicture);
    // Without a start frame, or with style None, nothing runs.
    QVERIFY(!view.RunTransition(TTransition::CrossDissolve, 200, 1));
    view.CaptureTransitionStart();
    QVERIFY(!view.RunTransition(TTransition::None, 200, 1));
    view.SetImage(newPicture);
    const QImage after = view.RenderFrame();

    view.SetImage(oldPicture);
    QSignalSpy frames(&view, &TImageView::transitionFramePainted);
    QSignalSpy finished(&view, &TImageView::transitionFinished);
    view.CaptureTransitionStart();
    view.SetImage(newPicture);
    QVERIFY(view.RunTransition(TTransition::LeftRight1, 300, 1));
    QVERIFY(finished.wait(2000));
    QVERIFY2(frames.count() >= 3, "the animation clock drew frames in between");
    QVERIFY(!view.TransitionRunning());
    QCOMPARE(view.RenderFrame(), after);

    view.CaptureTransitionStart();
    QVERIFY(view.RunTransition(TTransition::CrossDissolve, 60000, 1));
    QTest::keyClick(&view, Qt::Key_Space);
    QVERIFY(!view.TransitionRunning());
    QCOMPARE(finished.count(), 2);
  }
};

QTEST_MAIN(TestTransitions)
#include "test_transitions.moc"
