/*
 * Shows a modal warning built from a language-pack text filled with its arguments, with an
 * optional detail paragraph after a blank line. The box's parent is the viewer when one exists and
 * is visible, and otherwise the main window.
 */
#include "browser/user_message.h"

#include <QMessageBox>

#include "browser/main_window.h"
#include "viewer/viewer_window.h"

namespace px::browser {

void TellUser(TfmMainForm& window, std::string_view key, const std::vector<shell::TFormatArg>& args,
              const std::string& detail) {
  std::string text = shell::FormatPackText(window.App().languages.Text(key), args);
  if (text.empty()) text = std::string(key);  // a pack without the key still says something
  if (!detail.empty()) text += "\n\n" + detail;
  QWidget* over = window.Viewer() && window.Viewer()->isVisible() ? static_cast<QWidget*>(window.Viewer()) : &window;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Pictoralynx"), QString::fromStdString(text), QMessageBox::Ok,
                  over);
  box.setObjectName(QStringLiteral("dlgMessage"));
  box.exec();
}

}  // namespace px::browser
