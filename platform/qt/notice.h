#pragma once
// A message the user reads and closes while the program goes on: what start-up, a second
// start's hand-off or the address box could not do. It never blocks the caller, so a
// hand-off or a start-up is never held up by an unanswered box.

#include <QString>
#include <QWidget>

namespace px::platform {

inline constexpr const char* kNoticeObjectName = "pxNotice";

// Opens the notice over `parent` (window-modal) and returns at once.
void ShowNotice(QWidget* parent, const QString& text);

}  // namespace px::platform
