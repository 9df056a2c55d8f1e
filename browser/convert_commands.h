#pragma once
// The conversion commands of the main window: "Convert File Format" opens the conversion
// dialog with the browser's selection and folder.

namespace px::viewer {
struct TAppContext;
}

namespace px::browser {

class TfmMainForm;

void ConnectConvertCommands(TfmMainForm& window, viewer::TAppContext& app);

}  // namespace px::browser
