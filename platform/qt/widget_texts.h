#pragma once
// Language-pack captions for the controls of a dialog, found by their object names.

#include <string_view>

class QWidget;

namespace px::platform {

// Puts `text` on the child of `parent` named `control`: a button's or check box's text, a
// label's text or a group box's title. False when no such control is there.
bool SetWidgetCaption(QWidget& parent, std::string_view control, std::string_view text);

}  // namespace px::platform
