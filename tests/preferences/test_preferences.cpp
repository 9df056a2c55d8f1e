// The preferences dialog and the About box in the running program (offscreen): filling
// and enabling rules, OK/Apply through the settings' apply operation, Cancel, a restart,
// the file types through a temporary XDG home, and a language switch re-texting every
// open window.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "browser/favorite_input.h"
#include "browser/folder_chooser.h"
#include "browser/main_window.h"
#include "browser/preferences_commands.h"
#include "preferences/about_box.h"
#include "preferences/build_info.h"
#include "preferences/favorites_page.h"
#include "preferences/preferences_dialog.h"
#include "shell/app/program.h"
#include "shell/associations.h"
#include "shell/settings.h"
#include "viewer/viewer_window.h"

using namespace px;
using preferences::TfmPreferences;

namespace {
// Builds a name-to-text map over every field that shell::SettingFields lists, dereferencing
// SettingText's result for each one, so two snapshots can be compared whole with a single
// QCOMPARE.
std::map<std::string, std::string> SettingsTexts(const shell::TSettings& s) {
  std::map<std::string, std::string> all;
  for (const auto& f : shell::SettingFields()) all[std::string(f.name)] = *shell::SettingText(s, f.name);
  return all;
}

// Returns the file's contents decoded as UTF-8, or an empty string when it cannot be opened, so a
// missing mimeapps.list makes the later contains checks fail and print the empty text.
QString ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}  // namespace

// Creates one program in initTestCase and shares it across all slots, so settings written by one
// test are still there in the next; each test therefore sets the values it depends on before
// opening the dialog.
class TestPreferences : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  // Owns the running program; it is reset explicitly in cleanupTestCase.
  std::unique_ptr<app::TProgram> program_;
  // Non-owning pointer to the program's own preferences dialog, set once in initTestCase and
  // reused by every test.
  TfmPreferences* dialog_ = nullptr;

  template <class W>
  W* Control(const char* name) const {
    // findChild searches the dialog's whole widget tree by object name and type; qFatal ends the
    // entire run and names the missing control, rather than failing only the current test.
    W* w = dialog_->findChild<W*>(QLatin1String(name));
    if (!w) qFatal("no control %s", name);
    return w;
  }
  // click() emits the button's signals synchronously, so the effects of OK, Apply or Cancel are
  // visible on the next line.
  void Click(const char* button) { Control<QAbstractButton>(button)->click(); }
  // Prepare is called before show so the dialog refills its controls from the current settings;
  // tests write Settings() first and then call Open.
  void Open(TfmPreferences::TPage page = TfmPreferences::General) {
    dialog_->Prepare(page);
    dialog_->show();
  }
  // A reference to the live settings in the program's context; writing through it bypasses the
  // dialog entirely.
  shell::TSettings& Settings() { return program_->Context().settings; }
  // Lies under the same directory that initTestCase exports as XDG_CONFIG_HOME, so this is the
  // mimeapps.list the file-types page is checked against.
  QString ConfigPath(const char* name) const { return home_.filePath(QStringLiteral("config/")) + QLatin1String(name); }

 private slots:
  // The environment is set before TProgram is created, so the program's configuration, the XDG
  // lookups and the associations all resolve inside the temporary home.
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    // QFile does not create missing directories, so the config directory must exist before
    // mimeapps.list can be written.
    QDir().mkpath(home_.filePath(QStringLiteral("config")));
    // Another program owns JPEG files before we start.
    QFile list(ConfigPath("mimeapps.list"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // JPEG is pre-assigned to another handler so the test can later check it is handed back; the
    // text/plain line is an unrelated entry that must survive every rewrite.
    list.write("[Default Applications]\nimage/jpeg=other-viewer.desktop\ntext/plain=editor.desktop\n");
    list.close();

    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    // Start reports success through its return value; code is only an out parameter.
    QVERIFY(program_->Start({}, code));
    // Taken as a reference once; the same dialog object is shown and hidden again by every test.
    dialog_ = &program_->PreferencesCommands()->Preferences();
  }

  // Runs after each test slot, so every test starts with the dialog hidden.
  void cleanup() { dialog_->hide(); }

  // The dialog is first prepared on Thumbnails so the check proves the Options command switches
  // back to General instead of keeping the last page. The zero-delay callback only runs once an
  // event loop is entered, here the one started by the command; it records the page and rejects
  // the dialog so Execute can return.
  void optionsCommandOpensTheGeneralPage() {
    Settings().ThumbW = 160;
    Settings().ThumbH = 120;
    dialog_->Prepare(TfmPreferences::Thumbnails);
    int page = -1;
    QTimer::singleShot(0, dialog_, [&] {
      page = dialog_->CurrentPage();
      dialog_->reject();
    });
    QVERIFY(program_->MainForm()->Commands().Execute("actOptions"));
    QCOMPARE(page, int(TfmPreferences::General));
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Preferences"));
    QCOMPARE(Control<QTabWidget>("pcPreferences")->tabText(0), QStringLiteral("General"));
    // The expected counts: 6 zoom modes, 10 background types, 32 transition effects (indices 0 to
    // 31, used below), 20 colours and 46 file formats, the same 46 as in the association vector
    // checked at the end of the file-types test.
    QCOMPARE(Control<QComboBox>("rgZooming")->count(), 6);
    QCOMPARE(Control<QComboBox>("cbBackType")->count(), 10);
    QCOMPARE(Control<QComboBox>("cbTransNormalStyle")->count(), 32);
    QCOMPARE(Control<QComboBox>("cbBackColor")->count(), 20);
    QCOMPARE(Control<QListWidget>("clbFormats")->count(), 46);
    QCOMPARE(Control<QListWidget>("clbFormats")->item(0)->text(), QStringLiteral("BMP"));
  }

  // A preset radio is only checked when both sides match exactly; 120x91 has the normal width but
  // shows rbCustom.
  void thumbnailSizeShowsItsPreset_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("radio");
    QTest::newRow("small") << 80 << 60 << "rbSmall";
    QTest::newRow("normal") << 120 << 90 << "rbNormal";
    QTest::newRow("big") << 160 << 120 << "rbBig";
    QTest::newRow("custom") << 100 << 75 << "rbCustom";
    QTest::newRow("almost normal") << 120 << 91 << "rbCustom";
  }
  // The panel holding the custom size is only visible when rbCustom is checked, and opening the
  // dialog must not set the thumbnails-changed flag; clicking the other radio flips both the panel
  // and the flag.
  void thumbnailSizeShowsItsPreset() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, radio);
    Settings().ThumbW = width;
    Settings().ThumbH = height;
    Open(TfmPreferences::Thumbnails);
    QVERIFY(Control<QRadioButton>(qPrintable(radio))->isChecked());
    const bool custom = radio == QLatin1String("rbCustom");
    // isVisible is only meaningful because Open showed the dialog.
    QCOMPARE(Control<QWidget>("Panel1")->isVisible(), custom);
    QCOMPARE(Control<QSpinBox>("seWidth")->isEnabled(), custom);
    QCOMPARE(Control<QSpinBox>("seWidth")->value(), width);
    QCOMPARE(Control<QSpinBox>("seHeight")->value(), height);
    QVERIFY(!dialog_->ThumbnailsChanged());
    // The size panel follows the choice at once.
    Click(custom ? "rbNormal" : "rbCustom");
    QCOMPARE(Control<QWidget>("Panel1")->isVisible(), !custom);
    QVERIFY(dialog_->ThumbnailsChanged());
  }

  void ranges() {
    Open();
    const struct {
      const char* name;
      int min, max, step;
    } spins[] = {{"seSlideShowDelay", 1, 20000, 1}, {"seWidth", 25, 240, 1}, {"seHeight", 18, 180, 1},
                 {"seNormalDur", 100, 1000, 50},    {"seSSDur", 100, 1000, 50}};
    for (const auto& s : spins) {
      auto* spin = Control<QSpinBox>(s.name);
      QVERIFY2(spin->minimum() == s.min && spin->maximum() == s.max && spin->singleStep() == s.step, s.name);
    }
    for (const char* bar : {"tbZFilter", "tbThumbFilter"}) {
      QCOMPARE(Control<QSlider>(bar)->minimum(), 0);
      QCOMPARE(Control<QSlider>(bar)->maximum(), 2);
    }
  }

  // Effect 0 means no transition, so its duration spin and label are disabled. The sequence 0, 1,
  // 30, 31, 0 checks both ends of the list and then returns to 0, to prove the spin is disabled
  // again after having been enabled.
  void transitionNoneDisablesItsDuration() {
    Settings().TransNormal = 0;
    Settings().TransSS = 3;
    Open(TfmPreferences::Transitions);
    QVERIFY(!Control<QSpinBox>("seNormalDur")->isEnabled());
    QVERIFY(!Control<QLabel>("lbTransNormal")->isEnabled());
    QVERIFY(Control<QSpinBox>("seSSDur")->isEnabled());
    for (auto [combo, spin] : {std::pair{"cbTransNormalStyle", "seNormalDur"}, std::pair{"cbTransSSStyle", "seSSDur"}})
      for (int effect : {0, 1, 30, 31, 0}) {
        Control<QComboBox>(combo)->setCurrentIndex(effect);
        QCOMPARE(Control<QSpinBox>(spin)->isEnabled(), effect != 0);
      }
  }

  // A soft-shadow toggle, a click on the preset that is already chosen, and a width edit while a
  // preset is selected must all leave the flag unset, and Apply then keeps ThumbW at 80. Once the
  // size is custom (100x75), editing the width alone sets the flag and Apply stores 110.
  void onlyASizeChangeRebuildsThumbnails() {
    Settings().ThumbW = 80;
    Settings().ThumbH = 60;
    Open(TfmPreferences::Thumbnails);
    Control<QCheckBox>("cbSoftShadow")->toggle();
    Click("rbSmall");  // already chosen
    Control<QSpinBox>("seWidth")->setValue(110);  // not the custom size
    QVERIFY(!dialog_->ThumbnailsChanged());
    Click("btApply");
    QCOMPARE(Settings().ThumbW, 80);
    // A custom size changed without touching the radio buttons.
    Settings().ThumbW = 100;
    Settings().ThumbH = 75;
    Open(TfmPreferences::Thumbnails);
    Control<QSpinBox>("seWidth")->setValue(110);
    QVERIFY(dialog_->ThumbnailsChanged());
    Click("btApply");  // the apply operation consumes the flag
    QVERIFY(!dialog_->ThumbnailsChanged());
    QCOMPARE(Settings().ThumbW, 110);
  }

  // Changes one control on every page, presses OK, then checks the stored texts, the effect on the
  // running windows, a save and reload from disk, and a reopened dialog.
  void everyPageSurvivesOkAndARestart() {
    Open();
    Control<QSpinBox>("seSlideShowDelay")->setValue(42);
    Control<QCheckBox>("cbFileFormat")->setChecked(false);
    Control<QCheckBox>("cbLastPath")->setChecked(false);
    Control<QCheckBox>("cbCloseOnEsc")->setChecked(true);
    Control<QCheckBox>("cbAtTop")->setChecked(false);
    Click("rbListStyleDetails");
    Control<QSlider>("tbZFilter")->setValue(2);
    Control<QCheckBox>("cbDelayFilter")->setChecked(false);
    Control<QComboBox>("rgZooming")->setCurrentIndex(3);
    Control<QCheckBox>("cbCenter")->setChecked(false);
    Control<QComboBox>("cbBackType")->setCurrentIndex(2);
    Control<QComboBox>("cbBackColor")->setCurrentIndex(17);
    Control<QComboBox>("cbGradientColor")->setCurrentIndex(4);
    Control<QSlider>("tbThumbFilter")->setValue(1);
    Click("rbCustom");
    Control<QSpinBox>("seWidth")->setValue(200);
    Control<QSpinBox>("seHeight")->setValue(150);
    Control<QCheckBox>("cbSoftShadow")->setChecked(true);
    Control<QComboBox>("cbTransNormalStyle")->setCurrentIndex(7);
    Control<QSpinBox>("seNormalDur")->setValue(600);
    Control<QComboBox>("cbTransSSStyle")->setCurrentIndex(31);
    Control<QSpinBox>("seSSDur")->setValue(950);
    Click("btOk");
    QVERIFY(!dialog_->isVisible());

    // Choosing rbListStyleDetails is expected to be stored as ListStyle 0 together with
    // DetailsList 1. Zoom index 3 is stored as ZoomMode 3 and, as checked below, ticks actFitWidth
    // in the main window.
    const std::map<std::string, std::string> expected = {
        {"Interval", "42"},   {"FileFormat", "0"},      {"LastPathBool", "0"},      {"CloseOnEsc", "1"},
        {"AtTop", "0"},       {"ListStyle", "0"},       {"DetailsList", "1"},       {"ZoomFilter", "2"},
        {"DelayFilter", "0"}, {"ZoomMode", "3"},        {"Centered", "0"},          {"Background", "2"},
        {"BackColor", "17"},  {"GradientColor", "4"},   {"ThumbFilter", "1"},       {"ThumbW", "200"},
        {"ThumbH", "150"},    {"SoftShadow", "1"},      {"TransNormal", "7"},       {"DurationNormal", "600"},
        {"TransSS", "31"},    {"DurationSlideShow", "950"}};
    for (const auto& [name, value] : expected) QCOMPARE(*shell::SettingText(Settings(), name), value);
    // Applied to the running windows at once.
    auto* exit = program_->MainForm()->Commands().Action("actExit");
    QVERIFY(exit->shortcuts().contains(QKeySequence(Qt::Key_Escape)));
    QVERIFY(program_->MainForm()->Commands().IsChecked("actFitWidth"));
    QVERIFY(!program_->MainForm()->Commands().IsChecked("actAutoCenter"));

    // A restart: saved at exit, read back from the file by a new store.
    shell::SaveSettings(Settings(), reg::UserRegistry(), shell::LiveStateFromSettings(Settings()));
    reg::TRegistryStore reread(reg::TRegistryStore::DefaultUserFile());
    shell::TSettings restarted;
    QVERIFY(shell::LoadSettings(restarted, reread, app::PrimaryWorkArea()));
    for (const auto& [name, value] : expected) QCOMPARE(*shell::SettingText(restarted, name), value);
    // Installs the reloaded values as the live settings, so the reopened dialog is filled from
    // what was read back.
    Settings() = restarted;
    Open();
    QCOMPARE(Control<QSpinBox>("seSlideShowDelay")->value(), 42);
    QVERIFY(Control<QRadioButton>("rbListStyleDetails")->isChecked());
    QCOMPARE(Control<QComboBox>("cbBackColor")->currentIndex(), 17);
    QVERIFY(Control<QRadioButton>("rbCustom")->isChecked());
    QCOMPARE(Control<QSpinBox>("seHeight")->value(), 150);
    QCOMPARE(Control<QComboBox>("cbTransSSStyle")->currentIndex(), 31);

    // Clearing close-on-Esc removes the shortcut again.
    Control<QCheckBox>("cbCloseOnEsc")->setChecked(false);
    Click("btApply");
    QVERIFY(!exit->shortcuts().contains(QKeySequence(Qt::Key_Escape)));
    QVERIFY(dialog_->isVisible());  // Apply keeps the dialog open
  }

  // Runs the same edits twice, once closing with Cancel and once with the Escape key; item 23 is
  // PNG. Each round compares the whole settings map and the association states against a snapshot
  // taken before the dialog opened.
  void cancelAndEscChangeNothing() {
    for (const char* how : {"btCancel", "Esc"}) {
      const auto before = SettingsTexts(Settings());
      const auto associated = program_->PreferencesCommands()->Associations().ReadStates();
      Open();
      Control<QSpinBox>("seSlideShowDelay")->setValue(7777);
      Control<QCheckBox>("cbAtTop")->toggle();
      Click("rbBig");
      Control<QComboBox>("cbTransNormalStyle")->setCurrentIndex(12);
      Control<QListWidget>("clbFormats")->item(23)->setCheckState(Qt::Checked);
      if (QLatin1String(how) == QLatin1String("Esc"))
        QTest::keyClick(dialog_, Qt::Key_Escape);
      else
        Click(how);
      QVERIFY(!dialog_->isVisible());
      QCOMPARE(SettingsTexts(Settings()), before);
      QCOMPARE(program_->PreferencesCommands()->Associations().ReadStates(), associated);
      Open();  // the next showing refills from the settings
      QCOMPARE(QString::number(Control<QSpinBox>("seSlideShowDelay")->value()),
               QString::fromStdString(before.at("Interval")));
    }
  }

  // Each stored value lies outside its list (9 with 6 zoom modes, 40 with 20 colours, -3 for the
  // effect), and OK must leave them unchanged. They are then set back to in-range values so the
  // later tests open on entries the combo boxes can display.
  void valuesTheListsCannotShowSurviveOk() {
    Settings().ZoomMode = 9;
    Settings().BackColor = 40;
    Settings().TransNormal = -3;
    Open();
    Click("btOk");
    QCOMPARE(Settings().ZoomMode, 9);
    QCOMPARE(Settings().BackColor, 40);
    QCOMPARE(Settings().TransNormal, -3);
    Settings().ZoomMode = 0;
    Settings().BackColor = 8;
    Settings().TransNormal = 0;
  }

  // The desktop file is expected under XDG_DATA_HOME/applications. JPG (item 4) starts unchecked
  // because the seeded mimeapps.list gives JPEG to another handler.
  void fileTypesGoThroughTheDesktopAndComeBack() {
    const QString desktop = home_.filePath(QStringLiteral("data/applications/pictoralynx.desktop"));
    Open(TfmPreferences::FileTypes);
    auto* list = Control<QListWidget>("clbFormats");
    QCOMPARE(list->item(4)->text(), QStringLiteral("JPG"));
    QCOMPARE(list->item(4)->checkState(), Qt::Unchecked);
    list->item(4)->setCheckState(Qt::Checked);
    list->item(23)->setCheckState(Qt::Checked);  // PNG
    Click("btOk");
    QVERIFY(QFileInfo::exists(desktop));
    QString mime = ReadFile(ConfigPath("mimeapps.list"));
    QVERIFY2(mime.contains(QStringLiteral("image/jpeg=pictoralynx.desktop")), qPrintable(mime));
    QVERIFY2(mime.contains(QStringLiteral("image/png=pictoralynx.desktop")), qPrintable(mime));
    QVERIFY(mime.contains(QStringLiteral("text/plain=editor.desktop")));

    // Deselecting everything and applying must give JPEG back to its previous handler and remove
    // every reference to this program's desktop entry.
    Open(TfmPreferences::FileTypes);
    QCOMPARE(list->item(4)->checkState(), Qt::Checked);
    Click("btnDesellectAll");
    for (int i = 0; i < list->count(); ++i) QCOMPARE(list->item(i)->checkState(), Qt::Unchecked);
    Click("btApply");
    mime = ReadFile(ConfigPath("mimeapps.list"));
    QVERIFY2(mime.contains(QStringLiteral("image/jpeg=other-viewer.desktop")), qPrintable(mime));
    QVERIFY2(!mime.contains(QStringLiteral("pictoralynx.desktop")), qPrintable(mime));
    // A second Apply without changes touches nothing.
    const QDateTime written = QFileInfo(ConfigPath("mimeapps.list")).lastModified();
    // Waits briefly so that any rewrite would get a later modification time than the one recorded
    // before.
    QTest::qWait(20);
    Click("btApply");
    QCOMPARE(QFileInfo(ConfigPath("mimeapps.list")).lastModified(), written);
    Click("btnSellectAll");
    for (int i = 0; i < list->count(); ++i) QCOMPARE(list->item(i)->checkState(), Qt::Checked);
    Click("btCancel");
    // Select All followed by Cancel must leave all 46 associations off.
    QCOMPARE(program_->PreferencesCommands()->Associations().ReadStates(), std::vector<bool>(46, false));
  }

  void favouritesPage() {
    // FavoritesOrder maps each name to its menu position, so the page lists a, b, c even though
    // Favorites holds them in the order b, a, c.
    Settings().Favorites = {{"b", "/pics/b"}, {"a", "/pics/a"}, {"c", "/pics/c"}};
    Settings().FavoritesOrder = {{"b", "1"}, {"a", "0"}, {"c", "2"}};
    int page = -1;
    QTimer::singleShot(0, dialog_, [&] {
      page = dialog_->CurrentPage();
      dialog_->reject();
    });
    QVERIFY(program_->MainForm()->Commands().Execute("actOrganizeFavorites"));
    QCOMPARE(page, int(TfmPreferences::Favorites));
    QCOMPARE(Control<QTabWidget>("pcPreferences")->tabText(TfmPreferences::Favorites), QStringLiteral("Favorites"));

    Open(TfmPreferences::Favorites);
    auto* favorites = Control<preferences::TFavoritesPage>("tsFavorites");
    using Rows = std::vector<preferences::TFavoriteRow>;
    QCOMPARE(favorites->Rows(), (Rows{{"a", "/pics/a"}, {"b", "/pics/b"}, {"c", "/pics/c"}}));  // menu order
    // Reads the enabled state of Up, Down, Remove and Clear, in that order, as a string of 0s and
    // 1s. Clear depends only on there being rows; for example, the last row gives 1011 because it
    // cannot move down.
    auto enabled = [&] {
      QString on;
      for (const char* b : {"btUp", "btDown", "btRemove", "btClear"}) on += Control<QWidget>(b)->isEnabled() ? "1" : "0";
      return on;
    };
    QCOMPARE(enabled(), QStringLiteral("0001"));  // nothing selected
    favorites->SelectRow(0);
    QCOMPARE(enabled(), QStringLiteral("0111"));
    favorites->SelectRow(1);
    QCOMPARE(enabled(), QStringLiteral("1111"));
    favorites->SelectRow(2);
    QCOMPARE(enabled(), QStringLiteral("1011"));
    Click("btUp");  // c above b, still selected
    QCOMPARE(favorites->SelectedRow(), 1);
    QCOMPARE(favorites->Rows(), (Rows{{"a", "/pics/a"}, {"c", "/pics/c"}, {"b", "/pics/b"}}));
    favorites->SelectRow(0);
    // With the first row selected, Move(-1) leaves the order unchanged.
    favorites->Move(-1);  // the first row does not move up
    QCOMPARE(favorites->Rows().front().first, std::string("a"));
    favorites->Remove(false);
    QCOMPARE(favorites->Rows(), (Rows{{"c", "/pics/c"}, {"b", "/pics/b"}}));

    // Cancel keeps the favourites as they were.
    Click("btCancel");
    QCOMPARE(Settings().Favorites.size(), size_t(3));
    QCOMPARE(shell::FavoritesInOrder(Settings()).front().name, std::string("a"));

    // OK takes the page's rows in order, and they survive a restart.
    Open(TfmPreferences::Favorites);
    // After the Cancel above, the page refilled as a, b, c; row 2 is c, and moving it up gives a,
    // c, b.
    favorites->SelectRow(2);
    Click("btUp");
    Click("btOk");
    auto names = [](const shell::TSettings& s) {
      std::string all;
      for (const auto& e : shell::FavoritesInOrder(s)) all += e.name;
      return all;
    };
    QCOMPARE(names(Settings()), std::string("acb"));
    shell::SaveSettings(Settings(), reg::UserRegistry(), shell::LiveStateFromSettings(Settings()));
    reg::TRegistryStore reread(reg::TRegistryStore::DefaultUserFile());
    shell::TSettings restarted;
    QVERIFY(shell::LoadSettings(restarted, reread, app::PrimaryWorkArea()));
    QCOMPARE(names(restarted), std::string("acb"));
    // The main window's Favorites menu follows at once.
    QStringList menu;
    // Skips the menu's first two actions, then expects a separator followed by the favourite names
    // in their new order.
    for (QAction* a : program_->MainForm()->findChild<QMenu*>(QStringLiteral("mnuFavorites"))->actions().mid(2))
      menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(menu, QStringList({"-", "a", "c", "b"}));

    // Add: a folder from the chooser, then its name (empty is accepted here).
    Open(TfmPreferences::Favorites);
    const QString picked = home_.filePath(QStringLiteral("picked"));
    QVERIFY(QDir().mkpath(picked));
    // Polls every 20 ms for the active modal widget and hands it to act. The timer deletes itself
    // only once act reports the dialog was handled, so it keeps polling while act returns false.
    // Both timers must be started before the Add click, because the folder chooser and the name
    // input run modally inside that click.
    auto answer = [](std::function<bool(QWidget*)> act) {
      auto* timer = new QTimer;
      timer->setInterval(20);
      QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* w = QApplication::activeModalWidget(); w && w->isVisible() && act(w)) timer->deleteLater();
      });
      timer->start();
    };
    answer([&](QWidget* w) {
      auto* chooser = qobject_cast<browser::TfmChooseDir*>(w);
      // Returning false when the folder cannot be selected yet leaves the timer to try again on
      // its next tick.
      if (!chooser || !chooser->SelectFolder(picked)) return false;
      chooser->btOk->click();
      return true;
    });
    answer([](QWidget* w) {
      auto* input = qobject_cast<browser::TfmInput*>(w);
      if (!input) return false;
      // The name starts empty here; otherwise no row is added and the check below fails.
      (input->edAlias->text().isEmpty() ? input->btOK : input->btCancel)->click();
      return true;
    });
    Click("btAdd");
    // The added row has an empty name and the path of the chosen folder.
    QCOMPARE(favorites->Rows().back(), (preferences::TFavoriteRow{"", picked.toStdString()}));
    Click("btCancel");

    Open(TfmPreferences::Favorites);
    // Clearing empties the rows and, with nothing left, disables Clear.
    favorites->Clear(false);
    QVERIFY(favorites->Rows().empty());
    QVERIFY(!Control<QWidget>("btClear")->isEnabled());
    Click("btCancel");
  }

  // The About box is given its language first so its title starts in English. setCurrentIndex does
  // not emit activated, so the test emits that signal itself, as a user's choice would.
  void languageSwitchRetextsEveryOpenWindow() {
    auto& about = program_->PreferencesCommands()->About();
    about.ApplyLanguage();
    about.show();
    Open(TfmPreferences::Viewer);
    Control<QComboBox>("rgZooming")->setCurrentIndex(4);
    Control<QSpinBox>("seSlideShowDelay")->setValue(33);  // unsaved edits survive the switch
    auto* language = Control<QComboBox>("cbLanguage");
    const int german = language->findText(QStringLiteral("Deutsch (DE)"));
    QVERIFY(german >= 0);
    QCOMPARE(language->currentText(), QStringLiteral("English (EN)"));
    auto* main = program_->MainForm();
    auto* viewer = program_->Viewer();
    auto* openButton = viewer->findChild<QToolButton*>(QStringLiteral("RzToolButton1"));
    QVERIFY(openButton);
    QCOMPARE(main->Commands().Action("actOptions")->text(), QStringLiteral("&Preferences..."));

    language->setCurrentIndex(german);
    emit language->activated(german);

    QCOMPARE(Settings().Language, std::string("Deutsch (DE)"));
    QCOMPARE(main->Commands().Action("actOptions")->text(), QStringLiteral("&Einstellungen..."));
    QCOMPARE(openButton->toolTip(), QStringLiteral("Bild öffnen"));
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Einstellungen"));
    QCOMPARE(Control<QTabWidget>("pcPreferences")->tabText(0), QStringLiteral("Allgemein"));
    QCOMPARE(about.windowTitle(), QStringLiteral("Über Pictoralynx"));
    // The zoom choice and the slideshow delay were edited but never applied; both must keep their
    // values while the texts are replaced.
    QCOMPARE(Control<QComboBox>("rgZooming")->currentIndex(), 4);
    QCOMPARE(Control<QComboBox>("rgZooming")->count(), 6);
    QCOMPARE(Control<QSpinBox>("seSlideShowDelay")->value(), 33);
    QCOMPARE(program_->Context().languages.Kept("Viewer_Caption").empty(), false);

    // Switching back to English must restore the texts of the menu action and the About box as
    // well.
    const int english = language->findText(QStringLiteral("English (EN)"));
    language->setCurrentIndex(english);
    emit language->activated(english);
    QCOMPARE(main->Commands().Action("actOptions")->text(), QStringLiteral("&Preferences..."));
    QCOMPARE(about.windowTitle(), QStringLiteral("About Pictoralynx"));
    about.hide();
    Click("btCancel");
  }

  void aboutBoxTellsVersionLibrariesAndLicence() {
    auto& about = program_->PreferencesCommands()->About();
    int shown = 0;
    // Records whether the About box was visible once its event loop started, then accepts it so
    // Execute returns.
    QTimer::singleShot(0, &about, [&] {
      shown = about.isVisible();
      about.accept();
    });
    QVERIFY(program_->MainForm()->Commands().Execute("actAbout"));
    QVERIFY(shown);
    const QString line = about.VersionLine();
    QVERIFY2(line.startsWith(QStringLiteral("Pictoralynx 0.") + QString()), qPrintable(line));
    QVERIFY2(line.contains(QString::fromStdString(preferences::VersionText())), qPrintable(line));
    // The source revision is only checked when it is non-empty.
    if (!preferences::SourceRevision().empty())
      QVERIFY(line.contains(QString::fromStdString(preferences::SourceRevision())));
    auto* libraries = about.findChild<QTreeWidget*>(QStringLiteral("lvLibraries"));
    QStringList names;
    // Every library row must also have non-empty text in its second column.
    for (int i = 0; i < libraries->topLevelItemCount(); ++i) {
      names << libraries->topLevelItem(i)->text(0);
      QVERIFY2(!libraries->topLevelItem(i)->text(1).isEmpty(), qPrintable(names.last()));
    }
    for (const char* lib : {"Qt", "libpng", "zlib", "libjpeg-turbo"}) QVERIFY2(names.contains(QLatin1String(lib)), lib);
    QCOMPARE(libraries->headerItem()->text(0), QStringLiteral("Library"));
    QVERIFY(!QString::fromStdString(preferences::LicenseText()).isEmpty());
    QVERIFY(QString::fromStdString(preferences::LicenseText()).contains(QStringLiteral("MIT")));
    // The links: hand cursor and blue while hovered, back to normal afterwards.
    auto* link = about.findChild<QLabel*>(QStringLiteral("Label12"));
    QCOMPARE(link->text(), QStringLiteral("Visit the Pictoralynx website"));
    // The normal colour is captured before hovering, so the check after leaving compares against
    // the link's own colour and not a fixed one.
    const QColor normal = link->palette().color(QPalette::WindowText);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(link, &enter);
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(link->palette().color(QPalette::WindowText), normal);
  }

  // Destroys the program after the last test slot has run.
  void cleanupTestCase() { program_.reset(); }
};

// QTEST_MAIN generates main(); the .moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestPreferences)
#include "test_preferences.moc"
