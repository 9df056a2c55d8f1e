#pragma once
// What the windows share: the settings record, the language packs, the command list and
// the process-wide flags of start-up and closing.

#include "platform/qt/command_list.h"
#include "shell/language.h"
#include "shell/settings.h"

namespace px::viewer {

struct TAppContext {
  shell::TSettings settings;
  shell::TLanguages languages;
  platform::TCommandList* commands = nullptr;
  bool startingUp = false;  // from the settings load until the windows exist
  bool closing = false;     // the main window is closing
  // Started with a file: the browser window is placed but shown only once the picture is
  // on screen, so its first paint does not stand between the decode and the picture.
  bool browserShowHeld = false;
};

// The viewer state of the image-loading logic; main thread only.
struct TViewerState {
  QString CurrentFileName;   // the shown image; empty when none
  QString CurrentExtension;  // ".jpg", as spelled in the name
  QString AnimatedFileName;  // the GIF being animated; empty when none
  QString LastDirection;     // "next", "previous" or empty
  bool OpenedFromDialog = false;
  bool OpenedFromDrop = false;
  bool AfterSave = false;
  bool SlideShowRunning = false;
  bool AnimationRunning = false;
  QString OpenDialogFileName;  // the open dialog's file name
  QString SaveDialogFileName;  // the save dialog's file name
};

}  // namespace px::viewer
