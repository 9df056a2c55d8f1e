#include "browser/convert_commands.h"

#include "browser/main_window.h"
#include "conversion/dialog/convert_dialog.h"
#include "platform/registry/registry_store.h"

namespace px::browser {

void ConnectConvertCommands(TfmMainForm& window, viewer::TAppContext& app) {
  window.Commands().OnExecute("actConvertFileFormat", [&window, &app] {
    if (window.ThumbnailsMode()) window.ThumbnailsToList();
    // Created on first use, kept for the rest of the run.
    auto* dlg = window.findChild<conversion::dialog::TfmConvert*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dlg) dlg = new conversion::dialog::TfmConvert(app.languages, reg::UserRegistry(), &window);
    dlg->Open(window.SelectedPaths(), window.CurrentFolder());
  });
}

}  // namespace px::browser
