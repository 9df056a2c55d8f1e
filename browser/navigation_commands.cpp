// Moving through the folder's images.

#include "browser/command_group.h"
#include "browser/main_window.h"

namespace px::browser {

namespace {

class TNavigationCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  // Both commands go through the main window's NavigateTo with a mode word, the same "next" and
  // "previous" that WalkFromOpenedFile accepts.
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actNextImage", [this] { window_.NavigateTo(QStringLiteral("next")); });
    c.OnExecute("actPreviousImage", [this] { window_.NavigateTo(QStringLiteral("previous")); });
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeNavigationCommands(TfmMainForm& window) {
  return std::make_unique<TNavigationCommands>(window);
}

}  // namespace px::browser
