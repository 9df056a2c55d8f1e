// Every shipped language pack on the real windows: no two items of one menu level share
// an accelerator letter, and no menu-bar accelerator is also a command's shortcut (Qt
// then takes neither and logs an ambiguous shortcut); the Details headings and Qt's own
// dialogs follow the pack.
#include <map>

#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/main_window.h"
#include "preferences/language_switch.h"
#include "shell/app/program.h"
#include "viewer/viewer_window.h"

using namespace px;

namespace {

// Names a menu level for messages: a titled QMenu gives its title; anything else, including a menu
// bar, gives its object name or, without one, a fixed phrase.
QString Level(const QWidget* menu) {
  if (auto* m = qobject_cast<const QMenu*>(menu); m && !m->title().isEmpty()) return m->title();
  return menu->objectName().isEmpty() ? QStringLiteral("an untitled menu") : menu->objectName();
}

// "Alt+X"-style accelerators of the visible items of one menu level that share a letter.
QStringList Clashes(const QWidget* level) {
  // Keyed by the mnemonic's text, e.g. "&File" and "&Format" both give "Alt+F" and land under one
  // key; the sorted map keeps the report in a stable order.
  std::map<QString, QStringList> byLetter;
  for (const QAction* a : level->actions()) {
    // Hidden items and separators cannot be reached by their letter, so they take no part.
    if (a->isSeparator() || !a->isVisible()) continue;
    const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
    if (!mnemonic.isEmpty()) byLetter[mnemonic.toString()] << a->text();
  }
  QStringList clashes, taken;
  for (const auto& [letter, items] : byLetter) {
    // right(1) keeps the letter of "Alt+F"; the joined letters show which ones are free at this
    // level.
    taken << letter.right(1);
    if (items.size() > 1) clashes << Level(level) + QStringLiteral(": ") + letter + QStringLiteral(" ") + items.join(QStringLiteral(", "));
  }
  // The letters in use, for whoever picks a new one.
  if (!clashes.isEmpty()) clashes << Level(level) + QStringLiteral(" uses ") + taken.join(QString());
  return clashes;
}

}  // namespace

class TestShippedPacks : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  std::unique_ptr<app::TProgram> program_;

 private slots:
  // The variables are set before the program is constructed, so whatever it reads from them points
  // into the temporary folder.
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    program_ = std::make_unique<app::TProgram>();
    // Prepare must report Running before Start is called; the instance socket also lies in the
    // temporary folder.
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
  }

  void everyPackKeepsItsAcceleratorsApart() {
    auto& context = program_->Context();
    const std::vector<std::string> names = context.languages.DisplayNames();
    // At least two packs are needed for the switch to change any text.
    QVERIFY(names.size() >= 2);
    QStringList clashes;
    for (const std::string& name : names) {
      QVERIFY(preferences::SwitchLanguage(context.languages, context.settings.Language, name));
      clashes << QString::fromStdString(name) + QLatin1Char(':');
      // The pack's heading line is already counted in before; if nothing is added for this pack it
      // is removed again, so a clean run leaves the list empty.
      const qsizetype before = clashes.size();
      for (QMainWindow* window : {static_cast<QMainWindow*>(program_->MainForm()),
                                  static_cast<QMainWindow*>(program_->Viewer())}) {
        // findChildren also returns submenus, and each is checked as its own level.
        for (const QMenu* menu : window->findChildren<QMenu*>()) clashes << Clashes(menu);
        // menuWidget() is tested first because menuBar() would create an empty bar on a window
        // that has none.
        if (!window->menuWidget()) continue;
        const QMenuBar* bar = window->menuBar();
        clashes << Clashes(bar);
        for (const QAction* top : bar->actions()) {
          const QKeySequence mnemonic = QKeySequence::mnemonic(top->text());
          if (mnemonic.isEmpty()) continue;
          // Every action of the window is compared with the top-level letter: a menu "&File" gives
          // Alt+F, and a command whose shortcuts include Alt+F is reported against it.
          for (const QAction* a : window->findChildren<QAction*>())
            if (a->shortcuts().contains(mnemonic))
              clashes << top->text() + QStringLiteral(" and the shortcut of ") + a->text() + QStringLiteral(": ") +
                             mnemonic.toString();
        }
      }
      if (clashes.size() == before) clashes.removeLast();
    }
    // The same line can arise more than once, for example from the same menu reached again, and is
    // printed only once.
    clashes.removeDuplicates();
    for (const QString& line : clashes) qWarning().noquote() << line;  // a failure message is cut short
    QVERIFY2(clashes.isEmpty(), "accelerator clashes, listed above");
  }

  void detailsHeadingsFollowThePack() {
    auto& context = program_->Context();
    const auto* model = program_->MainForm()->FileModel();
    auto headings = [&] {
      QStringList h;
      for (int c = 0; c < model->columnCount(); ++c) h << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      return h;
    };
    // Packs are chosen by display name; the test ends on English so the next test starts from it.
    QVERIFY(preferences::SwitchLanguage(context.languages, context.settings.Language, "Deutsch (DE)"));
    QCOMPARE(headings(), (QStringList{"Name", QStringLiteral("Größe"), "Typ", QStringLiteral("Geändert")}));
    QVERIFY(preferences::SwitchLanguage(context.languages, context.settings.Language, "English (EN)"));
    QCOMPARE(headings(), (QStringList{"Name", "Size", "Type", "Modified"}));
  }

  void qtsOwnDialogsSpeakThePacksLanguage() {
    // Without Qt's German catalogue Qt's own strings cannot change, so the check would prove
    // nothing.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qt_de.qm")))
      QSKIP("Qt's German translation is not installed");
    auto& context = program_->Context();
    // "Cancel" in context "QPlatformTheme" is a string Qt's own dialogs use; it follows the pack
    // only if switching also loads Qt's translation.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    QVERIFY(preferences::SwitchLanguage(context.languages, context.settings.Language, "Deutsch (DE)"));
    QCOMPARE(cancel(), QStringLiteral("Abbrechen"));
    QVERIFY(preferences::SwitchLanguage(context.languages, context.settings.Language, "English (EN)"));
    QCOMPARE(cancel(), QStringLiteral("Cancel"));
  }

  // Ends the program while the test application still runs, before the temporary home folder goes
  // away with the object.
  void cleanupTestCase() { program_.reset(); }
};

QTEST_MAIN(TestShippedPacks)
#include "test_shipped_packs.moc"
