/*
 * Tries buttons, then labels, then group boxes for a child with the given object name. findChild
 * searches recursively, so a descendant at any depth qualifies, and the first match of the first
 * matching type wins.
 */
#include "platform/qt/widget_texts.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

namespace px::platform {

bool SetWidgetCaption(QWidget& parent, std::string_view control, std::string_view text) {
  const QString name = QString::fromUtf8(control.data(), static_cast<qsizetype>(control.size()));
  const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (auto* b = parent.findChild<QAbstractButton*>(name)) {
    b->setText(value);
  } else if (auto* l = parent.findChild<QLabel*>(name)) {
    l->setText(value);
  } else if (auto* g = parent.findChild<QGroupBox*>(name)) {
    g->setTitle(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace px::platform
