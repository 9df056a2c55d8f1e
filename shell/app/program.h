#pragma once
// The program's start-up sequence and its three long-lived windows.

#include <memory>

#include <QObject>
#include <QStringList>
#include <QWidget>

#include "platform/qt/instance_channel.h"
#include "viewer/app_context.h"

namespace px::browser {
class TfmMainForm;
class TPreferencesCommands;
}
namespace px::viewer {
class TfmViewer;
}

namespace px::app {

class TProgram : public QObject {
  Q_OBJECT
 public:
  TProgram();
  ~TProgram() override;

  enum class TStart { Running, HandedOff, Failed };
  // Codecs, then the single-instance check: HandedOff means another instance took the
  // argument and this process is done.
  TStart Prepare(const QStringList& arguments, const QString& socketPath);
  // Settings, language, windows, start-up selection. False (with `exitCode`) when the
  // program cannot run (no language pack).
  bool Start(const QStringList& arguments, int& exitCode);

  viewer::TAppContext& Context() { return app_; }
  browser::TfmMainForm* MainForm() const { return main_.get(); }
  viewer::TfmViewer* Viewer() const { return viewer_.get(); }
  browser::TPreferencesCommands* PreferencesCommands() const;
  platform::TInstanceChannel& Channel() { return channel_; }

 signals:
  void finished();  // the main window closed

 private:
  void TellOfUnreadableSettings();
  void ShowBrowserAfterFirstPicture();

  viewer::TAppContext app_;
  platform::TInstanceChannel channel_;
  std::unique_ptr<browser::TfmMainForm> main_;
  std::unique_ptr<viewer::TfmViewer> viewer_;
};

// The work area of the primary screen.
shell::TWorkArea PrimaryWorkArea();

// Shows a start-up message (also on standard error).
void StartupMessage(const std::string& text);

}  // namespace px::app
