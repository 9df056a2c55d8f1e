#include "browser/command_group.h"
#include "browser/main_window.h"

namespace px::browser {

std::function<void()> TCommandGroup::WithViewer(std::function<void(viewer::TfmViewer&)> f) const {
  return [this, f = std::move(f)] {
    if (viewer::TfmViewer* v = window_.Viewer()) f(*v);
  };
}

// Each group's own file defines its maker.
std::unique_ptr<TCommandGroup> MakeFileCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeNavigationCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeViewCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeToolCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeWebPageCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeFileOperationCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeFavoriteCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeCopyMoveCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakePropertiesCommands(TfmMainForm& window);

std::vector<std::unique_ptr<TCommandGroup>> MakeCommandGroups(TfmMainForm& window) {
  std::vector<std::unique_ptr<TCommandGroup>> groups;
  for (auto make : {MakeFileCommands, MakeNavigationCommands, MakeViewCommands, MakeToolCommands, MakeWebPageCommands,
                     MakeFileOperationCommands, MakeFavoriteCommands,
                     MakeCopyMoveCommands, MakePropertiesCommands})
    groups.push_back(make(window));
  return groups;
}

}  // namespace px::browser
