// Zoom arithmetic and the texts built from it.
#include <QtTest>

#include "viewer/zoom.h"

using namespace px::viewer;

class TestZoom : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives a starting zoom and the zoom expected after one step in and one step out.
  // Values near a step count as that step, so 99.5 and 100.5 both act as 100. Values outside the 1
  // to 10000 range stay where they are in the direction that would leave the range.
  void steps_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("in");
    QTest::addColumn<double>("out");
    QTest::newRow("40") << 40.0 << 50.0 << 30.0;
    QTest::newRow("100") << 100.0 << 150.0 << 70.0;
    QTest::newRow("150") << 150.0 << 200.0 << 100.0;
    // 99.5 and 100.5 are both taken as 100, so rounding ties do not always go up.
    QTest::newRow("99.5 counts as 100") << 99.5 << 150.0 << 70.0;
    QTest::newRow("100.5 counts as 100") << 100.5 << 150.0 << 70.0;
    QTest::newRow("1 cannot go lower") << 1.0 << 2.0 << 1.0;
    QTest::newRow("0.4 is below the range") << 0.4 << 0.4 << 0.4;
    QTest::newRow("1.5 counts as 2") << 1.5 << 3.0 << 1.0;
    QTest::newRow("10000 cannot go higher") << 10000.0 << 10000.0 << 7000.0;
    QTest::newRow("12000 stays") << 12000.0 << 12000.0 << 12000.0;
    // 33.3 is not a step, so it moves to the neighbouring steps, 50 above and 30 below.
    QTest::newRow("between steps") << 33.3 << 50.0 << 30.0;
  }
  void steps() {
    QFETCH(double, from);
    QFETCH(double, in);
    QFETCH(double, out);
    QCOMPARE(ZoomInFrom(from), in);
    QCOMPARE(ZoomOutFrom(from), out);
  }

  // The step table has 23 entries, sorted ascending, running from 1 to 10000.
  void stepList() {
    QCOMPARE(kZoomSteps.size(), size_t(23));
    QVERIFY(std::is_sorted(kZoomSteps.begin(), kZoomSteps.end()));
    QCOMPARE(kZoomSteps.front(), 1);
    QCOMPARE(kZoomSteps.back(), 10000);
  }

  // The expected results match rounding halves to the even neighbour: 99.5 and 100.5 give 100, and
  // 101.5 gives 102.
  void rounding() {
    QCOMPARE(RoundZoom(99.5), 100LL);
    QCOMPARE(RoundZoom(100.5), 100LL);
    QCOMPARE(RoundZoom(101.5), 102LL);
    QCOMPARE(RoundZoom(37.49), 37LL);
  }

  // Lock mode appends "*" to the percentage. Fit-width mode shows only the rounded number, so 12.5
  // gives "12".
  void texts() {
    QCOMPARE(ZoomPaneText(37.4, zmNormal), std::string("37%"));
    QCOMPARE(ZoomPaneText(37.4, zmLock), std::string("37%*"));
    QCOMPARE(ZoomPaneText(12.5, zmFitWidth), std::string("12%"));
    QCOMPARE(DimensionText(640, 480, 24), std::string("640x480x24b"));
    QCOMPARE(FileInfoCaption("a.jpg", "640x480x24b", "JPEG Bitmap (JPG)"),
             std::string("Pictoralynx - a.jpg  640x480x24b  JPEG Bitmap (JPG)"));
  }
};

QTEST_APPLESS_MAIN(TestZoom)
#include "test_zoom.moc"
