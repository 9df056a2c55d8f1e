#include "preferences/language_switch.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "platform/qt/qt_translations.h"

namespace px::preferences {

namespace {
// Takes a group's texts without a window, so that every kept text is refreshed in the
// re-apply order before any window reads one.
class TNoWindow final : public shell::ITextTarget {
 public:
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view) override {}
  void SetControlCaption(std::string_view, std::string_view) override {}
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}
};
}  // namespace

void RetextAllWindows() {
  // Only windows without a parent: QWidget passes the event on to all its children,
  // dialogs owned by a window included.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->parentWidget() || w->windowType() == Qt::Desktop) continue;
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(w, &change);
  }
}

bool SwitchLanguage(shell::TLanguages& languages, std::string& language, std::string_view name) {
  TNoWindow none;
  const bool found = languages.SelectByName(name, language, [&](std::string_view) { return &none; });
  platform::UseQtTranslations(language);
  RetextAllWindows();
  return found;
}

}  // namespace px::preferences
