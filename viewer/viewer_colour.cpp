#include "viewer/viewer_window.h"

namespace px::viewer {

void TfmViewer::ShowInNewColours() {
  loader_.ClearCache();
  // Animation frames are drawn as decoded; a failure message has nothing to redo.
  if (animation_ || !shownParams_ || state_.CurrentFileName.isEmpty()) return;
  OpenCurrentFile(false, false);
}

}  // namespace px::viewer
