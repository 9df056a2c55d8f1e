// Files on the clipboard in the forms Linux file managers exchange, on the offscreen platform.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include <memory>

#include "platform/qt/file_clipboard.h"

using namespace px::platform;

class TestFileClipboard : public QObject {
  Q_OBJECT
 private slots:
  // What we put there reads back the same, through the real clipboard, and carries every form.
  void roundTrip() {
    // The paths contain a space, a non-ASCII letter, '#' and '%', which must all be
    // percent-encoded in the URI forms below.
    const QStringList paths = {"/tmp/photos/a b.jpg", QString::fromUtf8("/tmp/fotos/\xC3\xA4 #1%.png")};
    // Each round is run as a copy and as a cut, and each one replaces what the previous round put
    // on the clipboard.
    for (bool cut : {false, true}) {
      PutFilesOnClipboard(paths, cut);
      const auto files = FilesOnClipboard();
      QVERIFY(files);
      QCOMPARE(files->paths, paths);
      QCOMPARE(files->cut, cut);

      const QMimeData* data = QGuiApplication::clipboard()->mimeData();
      // Each URI line in text/uri-list ends in CR LF, the last one included.
      QCOMPARE(data->data("text/uri-list"),
               QByteArray("file:///tmp/photos/a%20b.jpg\r\nfile:///tmp/fotos/%C3%A4%20%231%25.png\r\n"));
      // The GNOME form starts with "copy" or "cut", followed by one URI per line separated by LF,
      // with no newline at the end.
      QCOMPARE(data->data("x-special/gnome-copied-files"),
               QByteArray(cut ? "cut" : "copy") + "\nfile:///tmp/photos/a%20b.jpg\nfile:///tmp/fotos/%C3%A4%20%231%25.png");
      // The KDE marker is present only for a cut.
      QCOMPARE(data->hasFormat("application/x-kde-cutselection"), cut);
      // The text form holds the plain paths, not encoded, one per line.
      QCOMPARE(data->text(), paths.join('\n'));
    }
    // After clearing, FilesOnClipboard returns an empty result.
    ClearFilesFromClipboard();
    QVERIFY(!FilesOnClipboard());
  }

  // Payloads as other programs write them.
  void foreignPayloads() {
    // Formats are set in the listed order. An empty paths list means no result is expected, and
    // cut is then not checked.
    struct Case {
      const char* name;
      QList<QPair<QString, QByteArray>> formats;
      QStringList paths;  // empty: no files
      bool cut;
    };
    // A URI list alone counts as a copy; KDE's marker "1" means cut and "0" copy; the GNOME header
    // decides even when a URI list is present too; non-file URIs and a bare path in plain text
    // give no files.
    const QList<Case> cases = {
        {"a bare URI list is a copy", {{"text/uri-list", "file:///a/x.jpg\r\nfile:///a/y%20z.jpg\r\n"}}, {"/a/x.jpg", "/a/y z.jpg"}, false},
        {"KDE marks a cut", {{"text/uri-list", "file:///a/x.jpg\r\n"}, {"application/x-kde-cutselection", "1"}}, {"/a/x.jpg"}, true},
        {"KDE copy", {{"text/uri-list", "file:///a/x.jpg\r\n"}, {"application/x-kde-cutselection", "0"}}, {"/a/x.jpg"}, false},
        {"GNOME cut", {{"x-special/gnome-copied-files", "cut\nfile:///a/x.jpg\n"}, {"text/uri-list", "file:///a/x.jpg\r\n"}}, {"/a/x.jpg"}, true},
        {"GNOME Files' text form", {{"text/plain", "x-special/nautilus-clipboard\ncut\nfile:///a/x.jpg\n"}}, {"/a/x.jpg"}, true},
        {"web addresses are not files", {{"text/uri-list", "https://example.org/x.jpg\r\n"}}, {}, false},
        {"plain text is not files", {{"text/plain", "/a/x.jpg"}}, {}, false},
    };
    for (const auto& c : cases) {
      // The data is parsed directly, without the clipboard, so it stays owned here.
      auto data = std::make_unique<QMimeData>();
      for (const auto& [format, bytes] : c.formats) data->setData(format, bytes);
      const auto files = FileListFromMimeData(data.get());
      // A result is expected exactly when the case lists paths.
      QVERIFY2(bool(files) == !c.paths.isEmpty(), c.name);
      if (!files) continue;
      QVERIFY2(files->paths == c.paths, c.name);
      QVERIFY2(files->cut == c.cut, c.name);
    }
  }
};

QTEST_MAIN(TestFileClipboard)
#include "test_file_clipboard.moc"
