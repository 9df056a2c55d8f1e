// The folder chooser: OK and Cancel, creating a folder, deleting one to the trash after
// asking.
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "browser/folder_chooser.h"

using px::browser::TfmChooseDir;

class TestFolderChooser : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;

  QString Make(const QString& relative) {
    QDir(tmp_.path()).mkpath(relative);
    return QDir(tmp_.path()).filePath(relative);
  }
  // Shows the chooser at `start`, runs `act` on it once shown, returns Choose's answer.
  bool Run(TfmChooseDir& d, const QString& start, const std::function<void()>& act) {
    QTimer::singleShot(0, &d, act);
    return d.Choose(start);
  }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    qputenv("XDG_DATA_HOME", Make(QStringLiteral("data")).toUtf8());
  }

  void okSetsCancelKeeps() {
    const QString a = Make(QStringLiteral("ok/a")), b = Make(QStringLiteral("ok/b"));
    TfmChooseDir d;
    QVERIFY(Run(d, a, [&] { d.btOk->click(); }));
    QCOMPARE(d.ChosenFolder(), a);
    QCOMPARE(TfmChooseDir::LastFolder(), a);
    QVERIFY(!Run(d, b, [&] { d.btCancel->click(); }));
    QCOMPARE(d.ChosenFolder(), a);
    // Without a start folder the last chosen one is shown.
    QVERIFY(Run(d, QString(), [&] { d.btOk->click(); }));
    QCOMPARE(d.ChosenFolder(), a);
  }

  void createAndDeleteNeverChooseAFolder() {
    const QString parent = Make(QStringLiteral("edit"));
    TfmChooseDir d;
    QString first, second;
    QVERIFY(!Run(d, parent, [&] {
      first = d.CreateFolder();
      d.SelectFolder(parent);
      second = d.CreateFolder();
      d.btCancel->click();
    }));
    QCOMPARE(first, QDir(parent).filePath(QStringLiteral("New Folder")));
    QCOMPARE(second, QDir(parent).filePath(QStringLiteral("New Folder (2)")));
    QVERIFY(QFileInfo(second).isDir());
    QVERIFY(d.ChosenFolder().isEmpty());

    // Delete asks first; "no" keeps the folder, "yes" moves it to the trash.
    QStringList questions;
    bool answer = false;
    d.confirm = [&](const QString& q) {
      questions << q;
      return answer;
    };
    d.SelectFolder(first);
    QVERIFY(!d.DeleteFolder());
    QVERIFY(QFileInfo(first).isDir());
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions[0].contains(first));
    answer = true;
    QVERIFY(d.DeleteFolder());
    QVERIFY(!QFileInfo::exists(first));
    const QDir trash(QDir(tmp_.path()).filePath(QStringLiteral("data/Trash/files")));
    QVERIFY2(trash.exists(QStringLiteral("New Folder")), qPrintable(trash.path()));
    QCOMPARE(d.SelectedFolder(), parent);
    QVERIFY(d.ChosenFolder().isEmpty());
  }
};

QTEST_MAIN(TestFolderChooser)
#include "test_folder_chooser.moc"
