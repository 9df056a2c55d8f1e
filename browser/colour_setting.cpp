// The colour-management switch: one for the whole program, since thumbnails and the
// viewer's pictures are made on worker threads that read it.

#include <QGuiApplication>
#include <QScreen>

#include "browser/main_window.h"
#include "platform/colour/display_colour.h"
#include "viewer/viewer_window.h"

namespace px::browser {

void TfmMainForm::SetColourManagement(bool on) {
  if (on) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    platform::StartMonitorProfileLookup(screen ? screen->name().toStdString() : std::string());
  }
  const uint64_t before = platform::DisplayColourGeneration();
  platform::SetDisplayColourManaged(on);
  if (platform::DisplayColourGeneration() == before) return;
  RebuildThumbnails();
  if (viewer_) viewer_->ShowInNewColours();
}

}  // namespace px::browser
