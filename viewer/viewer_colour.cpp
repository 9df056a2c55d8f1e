#include <QGuiApplication>
#include <QScreen>

#include "platform/colour/display_colour.h"
#include "viewer/viewer_window.h"

namespace px::viewer {

namespace {

TViewColours ColoursOf(const QWidget& window) {
  TViewColours colours;
  colours.ownScreen = true;
  const QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* screen = window.screen();
  colours.screen.outputName = screen ? screen->name().toStdString() : std::string();
  colours.screen.index = std::max(0, static_cast<int>(screens.indexOf(screen)));
  // With one monitor a picture never needs other colours; kept pixels would only cost memory.
  colours.keepSource = screens.size() > 1;
  return colours;
}

}  // namespace

bool TfmViewer::event(QEvent* e) {
  if (e->type() == QEvent::ScreenChangeInternal) FollowScreenColours();
  return QMainWindow::event(e);
}

void TfmViewer::FollowScreenColours() {
  const TViewColours colours = ColoursOf(*this);
  const TViewColours before = loader_.ViewColours();
  if (colours == before) return;
  loader_.SetViewColours(colours);
  if (before.ownScreen && before.screen == colours.screen) return;  // a monitor came or went
  loader_.ClearCache();
  if (!platform::DisplayColourManaged()) return;
  platform::StartScreenProfileLookup(colours.screen);
  if (animation_) return ShowInNewColours();
  RemakeForScreen();
}

void TfmViewer::RemakeForScreen() {
  if (!platform::DisplayColourManaged()) return;
  const std::shared_ptr<const platform::TDisplayImage> shown = view_->Image();
  // An edited picture, or none from a file: it stays as it is rather than lose the edits.
  if (!shown || !shown->colourSource) return;
  if (shown->colourSource->pixels.IsEmpty()) return ShowInNewColours();
  loader_.Remake(shown, shownParams_, [this, shown](std::shared_ptr<const platform::TDisplayImage> image,
                                                    std::shared_ptr<const TIOParamsVals> params) {
    if (view_->Image() != shown) return;
    shownParams_ = std::move(params);
    view_->ReplaceImage(std::move(image));
  });
}

void TfmViewer::ShowInNewColours() {
  loader_.ClearCache();
  // A failure message has nothing to redo.
  if (!shownParams_ || state_.CurrentFileName.isEmpty()) return;
  if (animation_) return ShowAnimatedGif(state_.CurrentFileName, TGifForm::Toggle);
  OpenCurrentFile(false, false);
}

}  // namespace px::viewer
