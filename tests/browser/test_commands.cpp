// The command table: every shortcut reaches its command, check groups, disabled commands.
#include <QMainWindow>
#include <QSignalSpy>
#include <QtTest>

#include "browser/commands.h"

using namespace px;

class TestCommands : public QObject {
  Q_OBJECT
 private slots:
  void everyShortcutRunsItsCommand() {
    QMainWindow window;
    platform::TCommandList list;
    browser::CreateCommands(list);
    for (QAction* a : list.Actions()) window.addAction(a);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    int withShortcut = 0;
    for (const platform::TCommandSpec& spec : browser::CommandTable()) {
      QAction* a = list.Action(spec.name);
      QVERIFY(a);
      if (spec.shortcut.empty()) {
        QVERIFY2(a->shortcut().isEmpty(), spec.name.data());
        continue;
      }
      ++withShortcut;
      const QKeySequence keys(QString::fromLatin1(spec.shortcut.data(), qsizetype(spec.shortcut.size())));
      QCOMPARE(a->shortcut(), keys);
      int runs = 0;
      list.OnExecute(spec.name, [&runs] { ++runs; });
      QTest::keySequence(&window, keys);
      // Commands of parts not built yet are present but do nothing.
      QVERIFY2(runs == (spec.enabled ? 1 : 0), spec.name.data());
    }
    QCOMPARE(withShortcut, 30);
  }

  void shortcutsAreUnique() {
    QSet<QString> seen;
    for (const platform::TCommandSpec& spec : browser::CommandTable()) {
      if (spec.shortcut.empty()) continue;
      const QString k = QKeySequence(QString::fromLatin1(spec.shortcut.data())).toString();
      QVERIFY2(!seen.contains(k), qPrintable(k));
      seen.insert(k);
    }
  }

  void checkGroups() {
    platform::TCommandList list;
    browser::CreateCommands(list);
    // Browser mode: exactly one of List and Thumbnails.
    list.SetChecked("actList", true);
    list.Execute("actThumbnails");  // its handler switches the mode and checks it
    QVERIFY(!list.IsChecked("actThumbnails"));
    list.SetChecked("actThumbnails", true);
    QVERIFY(list.IsChecked("actThumbnails"));
    QVERIFY(!list.IsChecked("actList"));
    // Mouse tools check themselves and cannot be unchecked by running them again.
    list.Execute("actRectSelect");
    list.Execute("actRectSelect");
    QVERIFY(list.IsChecked("actRectSelect"));
    list.Execute("actLassoSelect");
    QVERIFY(list.IsChecked("actLassoSelect"));
    QVERIFY(!list.IsChecked("actRectSelect"));
    // Auto-check toggles.
    list.SetChecked("actFolders", true);
    list.Execute("actFolders");
    QVERIFY(!list.IsChecked("actFolders"));
    // Zoom commands are checked by their handler only.
    list.Execute("actFitWidth");
    QVERIFY(!list.IsChecked("actFitWidth"));
    // A secondary shortcut (Esc for Exit) comes and goes; the first one stays.
    list.SetSecondaryShortcuts("actExit", {QKeySequence(Qt::Key_Escape)});
    QCOMPARE(list.Action("actExit")->shortcuts().size(), 2);
    list.SetSecondaryShortcuts("actExit", {});
    QCOMPARE(list.Action("actExit")->shortcuts(), QList<QKeySequence>{QKeySequence(QStringLiteral("Alt+X"))});
    list.SetEnabled("actSave", false);
    QVERIFY(!list.Execute("actSave"));  // disabled
  }
};

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
