/*
 * Drives process start-up in two calls. Prepare registers the image readers and settles
 * single-instance handling; Start then loads settings and the language pack, builds the main
 * window and the viewer, and makes the start-up selection. The program object owns both windows
 * and the instance channel. Hand-offs from later instances arrive on the channel and go to the
 * main window, and closing the main window closes the viewer and emits finished. The destructor
 * tears down in a fixed order: flag closing, destroy the viewer, destroy the main window, wait for
 * thumbnail decodes, unload format plug-ins.
 */
#include "shell/app/program.h"

#include <cstdio>

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "browser/main_window.h"
#include "browser/preferences_commands.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/register_codecs.h"
#include "platform/net/url_download.h"
#include "platform/qt/image_view.h"
#include "platform/qt/notice.h"
#include "platform/qt/qt_translations.h"
#include "platform/qt/thumbnail_view.h"
#include "platform/qt/timing_log.h"
#include "platform/registry/registry_store.h"
#include "shell/decode_limits.h"
#include "shell/settings_apply.h"
#include "shell/url_history.h"
#include "viewer/viewer_window.h"

namespace px::app {

shell::TWorkArea PrimaryWorkArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen, a fixed 1024×768 area at the origin is used, so the settings loader
  // still gets a work area.
  if (!screen) return {0, 0, 1024, 768};
  const QRect r = screen->availableGeometry();
  return {r.left(), r.top(), r.width(), r.height()};
}

void StartupMessage(const std::string& text) {
  std::fprintf(stderr, "Pictoralynx: %s\n", text.c_str());
  // The offscreen platform has no display for a message box, so there the text goes to standard
  // error only.
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    QMessageBox::critical(nullptr, QStringLiteral("Pictoralynx"), QString::fromStdString(text));
}

TProgram::TProgram() = default;

browser::TPreferencesCommands* TProgram::PreferencesCommands() const {
  // Null until Start has built the main window.
  return main_ ? main_->Group<browser::TPreferencesCommands>() : nullptr;
}

TProgram::~TProgram() {
  app_.closing = true;
  // The viewer is destroyed before the main window it was attached to; thumbnail decodes are
  // awaited only once both windows are gone and before the plug-ins are unloaded.
  viewer_.reset();
  main_.reset();
  platform::WaitForThumbnailDecodes();
  UnloadFormatPlugins();
}

TProgram::TStart TProgram::Prepare(const QStringList& arguments, const QString& socketPath) {
  RegisterBuiltinCodecs();
  // Camera RAW files go to the plug-in library beside the executable (bin/dcrawlib.so);
  // without it they have no reader.
  RegisterRawPlugin(ExecutableDirectory());
  // The running instance has its own working folder: a name is handed over absolute.
  QString handed = arguments.value(0);
  if (!handed.isEmpty()) handed = QFileInfo(handed).absoluteFilePath();
  // Each channel result maps onto one start result; the return after the switch covers a value
  // outside the enumeration.
  switch (channel_.Start(socketPath, handed)) {
    case platform::TInstanceChannel::TStartResult::HandedOff: return TStart::HandedOff;
    case platform::TInstanceChannel::TStartResult::Listening: return TStart::Running;
    case platform::TInstanceChannel::TStartResult::Failed: return TStart::Failed;
  }
  return TStart::Failed;
}

// Said once per start: the defaults came from somewhere the user would not guess.
void TProgram::TellOfUnreadableSettings() {
  if (reg::UserRegistry().RejectedLines() == 0) return;
  const std::filesystem::path kept = reg::UserRegistry().KeepUnreadableCopy();
  // An empty path means no copy was kept, and then no notice is shown.
  if (kept.empty()) return;
  const std::string text = shell::FormatPackText(app_.languages.Text("Message_SettingsDamaged"), {kept.string()});
  platform::ShowNotice(main_.get(), QString::fromStdString(text));
}

// The browser appears once the start file's picture has been painted, or once opening it
// failed, and after a second at the latest.
void TProgram::ShowBrowserAfterFirstPicture() {
  auto* main = main_.get();
  // The three connections sit in shared pointers so that the show lambda, copied into every
  // connection, can cut all of them, whichever trigger fires first.
  auto shown = std::make_shared<QMetaObject::Connection>();
  auto painted = std::make_shared<QMetaObject::Connection>();
  auto cleared = std::make_shared<QMetaObject::Connection>();
  auto show = [main, shown, painted, cleared] {
    QObject::disconnect(*shown);
    QObject::disconnect(*painted);
    QObject::disconnect(*cleared);
    main->ShowHeldWindow();
  };
  *shown = connect(viewer_.get(), &viewer::TfmViewer::imageShown, main, [this, main, painted, show] {
    QObject::disconnect(*painted);
    *painted = connect(viewer_->ImageView(), &platform::TImageView::painted, main, show);
  });
  *cleared = connect(viewer_.get(), &viewer::TfmViewer::viewerCleared, main, show);
  // The timer caps the wait at one second even if neither signal ever comes; the main window is
  // its context object.
  QTimer::singleShot(1000, main, show);
}

bool TProgram::Start(const QStringList& arguments, int& exitCode) {
  app_.startingUp = true;
  // Settings are loaded first because the language selection, the viewer visibility and the
  // applied window state below all read them.
  shell::LoadSettings(app_.settings, reg::UserRegistry(), PrimaryWorkArea());
  SetDecodeLimits(shell::LoadDecodeLimits(reg::UserRegistry()));
  // Readers that name a file by URL download it through libcurl, within the user's cap.
  platform::InstallUrlDownloader(shell::UrlSizeLimitBytes(reg::UserRegistry()));
  if (!app_.languages.Enumerate(shell::TLanguages::DefaultFolder())) {
    StartupMessage(shell::NoLanguagesMessage());
    // A missing or incompatible language pack ends the start with exit code 0 after the message.
    exitCode = 0;
    return false;
  }
  if (!app_.languages.SelectAtStartup(app_.settings.Language)) {
    StartupMessage(shell::NoCompatibleLanguageMessage());
    exitCode = 0;
    return false;
  }
  platform::UseQtTranslations(app_.settings.Language);
  QGuiApplication::setApplicationDisplayName(QString());
  QCoreApplication::setApplicationName(QStringLiteral("Pictoralynx"));
  const QString first = arguments.value(0);
  // A file as the first argument makes the viewer visible and holds the browser back until the
  // first picture, which ShowBrowserAfterFirstPicture then arranges.
  if (!arguments.isEmpty() && !first.isEmpty() && QFileInfo(first).isFile()) {
    app_.settings.VVisible = true;
    app_.browserShowHeld = true;
  }

  platform::LogTiming("mark", QStringLiteral("settings"));
  main_ = std::make_unique<browser::TfmMainForm>(app_);
  platform::LogTiming("mark", QStringLiteral("main-built"));
  connect(&channel_, &platform::TInstanceChannel::received, main_.get(), &browser::TfmMainForm::ReceiveHandOff);
  // Closing the browser ends the program: the viewer is closed with it, then finished is emitted.
  connect(main_.get(), &browser::TfmMainForm::closed, this, [this] {
    if (viewer_) viewer_->close();
    emit finished();
  });
  viewer_ = std::make_unique<viewer::TfmViewer>(app_, *main_);
  // The viewer is built against the existing main window and attached to it before the language
  // and settings are applied.
  main_->AttachViewer(viewer_.get());
  platform::LogTiming("mark", QStringLiteral("viewer-built"));
  viewer_->ApplyLanguage();
  shell::ApplyToViewer(app_.settings, *viewer_, *main_);
  // The browser takes focus at start only when the viewer is not to be shown.
  if (!app_.settings.VVisible) {
    main_->raise();
    main_->activateWindow();
  }
  // startingUp covers only window construction and applying settings; the start-up selection below
  // runs with it cleared.
  app_.startingUp = false;
  platform::LogTiming("mark", QStringLiteral("applied"));
  // The held-show connections are made before StartupSelect opens the start file, so its first
  // imageShown or viewerCleared signal is not missed.
  if (app_.browserShowHeld) ShowBrowserAfterFirstPicture();
  main_->StartupSelect(arguments);
  platform::LogTiming("mark", QStringLiteral("selected"));
  main_->SetInitialFill(false);
  // Runs last, once the main window exists to parent the notice.
  TellOfUnreadableSettings();
  return true;
}

}  // namespace px::app
