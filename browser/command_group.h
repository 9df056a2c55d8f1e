#pragma once
// One group of the main window's commands (file, navigation, view, tools, help, and each
// feature that adds commands). A group binds its commands to the window's public
// operations; the window itself knows only this interface and the list in
// command_groups.cpp. A new feature adds a file here and one line to that list.

#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/command_list.h"

namespace px::viewer {
class TfmViewer;
}

namespace px::browser {

class TfmMainForm;

class TCommandGroup {
 public:
  explicit TCommandGroup(TfmMainForm& window) : window_(window) {}
  virtual ~TCommandGroup() = default;
  TCommandGroup(const TCommandGroup&) = delete;
  TCommandGroup& operator=(const TCommandGroup&) = delete;

  // Called once, after the window's widgets and the command list exist.
  virtual void Connect(platform::TCommandList& commands) = 0;
  // Called once the viewer exists (it is made after the main window).
  virtual void ViewerAttached(viewer::TfmViewer& viewer) { (void)viewer; }

 protected:
  // A handler that runs `f` on the viewer, and does nothing before the viewer is attached.
  std::function<void()> WithViewer(std::function<void(viewer::TfmViewer&)> f) const;

  TfmMainForm& window_;
};

// Every group of the main window, in the order they connect.
std::vector<std::unique_ptr<TCommandGroup>> MakeCommandGroups(TfmMainForm& window);

}  // namespace px::browser
