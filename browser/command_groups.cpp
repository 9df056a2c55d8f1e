/*
 * Builds every command group of the main window in one fixed order, and gives each group a helper
 * that sends a command to the viewer only while the window has one. MakeCommandGroups calls each
 * maker exactly once with the same window and returns the groups without connecting them. Each
 * maker is only declared here and is defined in its group's own file.
 */
#include "browser/command_group.h"
#include "browser/main_window.h"

namespace px::browser {

std::function<void()> TCommandGroup::WithViewer(std::function<void(viewer::TfmViewer&)> f) const {
  // The returned handler captures this, so it must not outlive its group. The viewer is looked up
  // on every call, not once when the handler is made, so a handler bound in Connect before the
  // viewer exists starts working as soon as Viewer() returns one.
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
std::unique_ptr<TCommandGroup> MakeWallpaperCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeClipboardCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeUrlCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakePrintCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeScanCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeEditCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeGeometryCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeSaveCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeSlideShowCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeMultiPageCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeFavoriteCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeCopyMoveCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakePropertiesCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeConvertCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakePreferencesCommands(TfmMainForm& window);
std::unique_ptr<TCommandGroup> MakeHelpCommands(TfmMainForm& window);

std::vector<std::unique_ptr<TCommandGroup>> MakeCommandGroups(TfmMainForm& window) {
  std::vector<std::unique_ptr<TCommandGroup>> groups;
  // The order of this initializer list of function pointers is the order of the returned vector. A
  // maker left out here means its group is never created, and its commands never get a handler.
  for (auto make : {MakeFileCommands, MakeNavigationCommands, MakeViewCommands, MakeToolCommands, MakeWebPageCommands,
                     MakeFileOperationCommands, MakeWallpaperCommands, MakeClipboardCommands, MakeUrlCommands,
                     MakePrintCommands, MakeScanCommands, MakeEditCommands,
                     MakeGeometryCommands, MakeSaveCommands, MakeSlideShowCommands, MakeMultiPageCommands,
                     MakeFavoriteCommands, MakeCopyMoveCommands, MakePropertiesCommands, MakeConvertCommands,
                     MakePreferencesCommands, MakeHelpCommands})
    groups.push_back(make(window));
  return groups;
}

}  // namespace px::browser
