// The real program in separate processes: a second start hands its file or folder to the
// running instance and ends with 0, a folder argument opens that folder, a stale socket
// does not stop a start, and the settings are written at close and read back at the next
// start.
#include <csignal>

#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  QString socket_, log_, photo_, folder_, inFolder_, deep_;

  QProcessEnvironment Environment(const QString& log) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PICTORALYNX_CONFIG_DIR"), home_.filePath(QStringLiteral("px")));
    env.insert(QStringLiteral("PICTORALYNX_INSTANCE_SOCKET"), socket_);
    env.insert(QStringLiteral("PICTORALYNX_TIMING_LOG"), log);
    return env;
  }
  QString Log(const QString& log) const {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Starts the program and waits until its message loop runs.
  bool StartInstance(QProcess& p, const QString& log, const QStringList& args = {}) {
    QFile::remove(log);
    p.setProcessEnvironment(Environment(log));
    p.start(QStringLiteral(PX_PROGRAM), args);
    if (!p.waitForStarted(10000)) return false;
    for (int i = 0; i < 300 && !Log(log).contains(QStringLiteral(" ready")); ++i) QTest::qWait(50);
    return Log(log).contains(QStringLiteral(" ready"));
  }
  int RunSecond(const QStringList& args, const QString& workingFolder = {}) {
    QProcess second;
    if (!workingFolder.isEmpty()) second.setWorkingDirectory(workingFolder);
    second.setProcessEnvironment(Environment(home_.filePath(QStringLiteral("second.log"))));
    second.start(QStringLiteral(PX_PROGRAM), args);
    if (!second.waitForFinished(20000)) return -1;
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
  }
  static void Terminate(QProcess& p) {
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
  }
  QString Registry() const {
    QFile f(home_.filePath(QStringLiteral("px/registry.reg")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private slots:
  void initTestCase() {
    socket_ = home_.filePath(QStringLiteral("instance"));
    log_ = home_.filePath(QStringLiteral("first.log"));
    QDir(home_.path()).mkdir(QStringLiteral("photos"));
    photo_ = home_.filePath(QStringLiteral("photos/hand off.bmp"));
    QImage image(40, 30, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(photo_, "BMP"));
    folder_ = home_.filePath(QStringLiteral("album"));
    inFolder_ = folder_ + QStringLiteral("/first.png");
    QString deepFolder = home_.filePath(QString(120, QLatin1Char('d')) + QLatin1Char('/') + QString(120, QLatin1Char('e')));
    deep_ = deepFolder + QStringLiteral("/deep.png");
    QVERIFY(deep_.size() > 261);
    QVERIFY(QDir().mkpath(folder_) && QDir().mkpath(deepFolder));
    QVERIFY(image.save(inFolder_) && image.save(deep_));
  }

  void secondStartHandsOverAndEnds() {
    QProcess first;
    QVERIFY(StartInstance(first, log_));
    QCOMPARE(RunSecond({photo_}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("open ") + photo_), 10000);
    // A relative name from another working folder, a folder, and a path longer than the
    // classic 260 characters all arrive.
    QCOMPARE(RunSecond({QStringLiteral("hand off.bmp")}, home_.filePath(QStringLiteral("photos"))), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).count(QStringLiteral("open ") + photo_) >= 2, 10000);
    QCOMPARE(RunSecond({folder_}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("open ") + inFolder_), 10000);
    QCOMPARE(RunSecond({deep_}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("open ") + deep_), 10000);
    // Without an argument the second process still ends with 0 and nothing opens; a path
    // that does not exist, however long, is said by the running instance.
    const int opens = int(Log(log_).count(QStringLiteral(" open ")));
    QCOMPARE(RunSecond({}), 0);
    const QString missing = home_.filePath(QStringLiteral("photos/missing.bmp"));
    QCOMPARE(RunSecond({missing}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("notice ")) && Log(log_).contains(missing), 10000);
    QCOMPARE(RunSecond({QString(300, QLatin1Char('x'))}, home_.path()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(home_.filePath(QString(300, QLatin1Char('x')))), 10000);
    QTest::qWait(300);
    QCOMPARE(int(Log(log_).count(QStringLiteral(" open "))), opens);
    Terminate(first);
  }

  void aFolderArgumentOpensThatFolder() {
    QProcess first;
    QVERIFY(StartInstance(first, log_, {folder_}));
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("open ") + inFolder_), 10000);
    Terminate(first);
    // A missing one is said; the start goes on where it would without it.
    const QString missing = home_.filePath(QStringLiteral("no such folder"));
    QVERIFY(StartInstance(first, log_, {missing}));
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("notice ")) && Log(log_).contains(missing), 10000);
    Terminate(first);
  }

  void settingsWrittenAtCloseAndReadBack() {
    QProcess first;
    QVERIFY(StartInstance(first, log_, {photo_}));
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("shown")), 10000);
    Terminate(first);
    QString reg = Registry();
    QVERIFY(reg.contains(QStringLiteral("\"VVisible\"=\"1\"")));
    QVERIFY(reg.contains(QStringLiteral("\"LastPath\"=\"%1\"").arg(home_.filePath(QStringLiteral("photos")))));
    // Changed between runs; the next start reads it and saves it again at its close.
    reg.replace(QStringLiteral("\"ZoomMode\"=\"0\""), QStringLiteral("\"ZoomMode\"=\"4\""));
    reg.replace(QStringLiteral("\"Interval\"=\"5\""), QStringLiteral("\"Interval\"=\"7\""));
    {
      QFile f(home_.filePath(QStringLiteral("px/registry.reg")));
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(reg.toUtf8());
    }
    QProcess second;
    QVERIFY(StartInstance(second, log_));
    // The last folder comes back and its first image opens.
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("open ") + photo_), 10000);
    Terminate(second);
    reg = Registry();
    QVERIFY(reg.contains(QStringLiteral("\"ZoomMode\"=\"4\"")));
    QVERIFY(reg.contains(QStringLiteral("\"Interval\"=\"7\"")));
  }

  void staleSocketDoesNotStopTheStart() {
    // A crashed instance leaves its socket file behind.
    QProcess crashed;
    QVERIFY(StartInstance(crashed, log_));
    crashed.kill();
    QVERIFY(crashed.waitForFinished(10000));
    QVERIFY(QFileInfo::exists(socket_));
    QProcess next;
    QVERIFY(StartInstance(next, log_));
    QCOMPARE(RunSecond({photo_}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Log(log_).contains(QStringLiteral("open ") + photo_), 10000);
    Terminate(next);
  }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
