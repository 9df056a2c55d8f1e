/*
 * Builds a group box of radio buttons whose QButtonGroup ids equal their item index, so the index
 * the dialog reads and writes is the button id. Items fill a grid row by row across columns_
 * cells, and itemChosen passes on the group's idClicked.
 */
#include "conversion/dialog/radio_group.h"

#include <QAbstractButton>
#include <QRadioButton>

namespace px::conversion::dialog {

TRadioGroup::TRadioGroup(const QString& name, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(parent), grid_(new QGridLayout(this)), columns_(columns < 1 ? 1 : columns) {
  setObjectName(name);
  buttons_.setExclusive(true);
  for (const QString& item : items) AddItem(item);
  connect(&buttons_, &QButtonGroup::idClicked, this, &TRadioGroup::itemChosen);
}

int TRadioGroup::ItemIndex() const { return buttons_.checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* b = buttons_.button(index)) {
    b->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; lift that to show "none".
  if (QAbstractButton* b = buttons_.checkedButton()) {
    buttons_.setExclusive(false);
    b->setChecked(false);
    buttons_.setExclusive(true);
  }
}

QString TRadioGroup::ItemText(int index) const {
  const QAbstractButton* b = buttons_.button(index);
  return b ? b->text() : QString();
}

void TRadioGroup::Clear() {
  // Each button leaves the group before it is deleted, so Count drops to 0 and the next AddItem
  // starts again at id 0.
  for (QAbstractButton* b : buttons_.buttons()) {
    buttons_.removeButton(b);
    delete b;
  }
}

void TRadioGroup::AddItem(const QString& text) {
  // The new id is the current count. For example, with 5 items and 2 columns the sixth button gets
  // id 5, placed at row 2, column 1.
  const int index = Count();
  auto* b = new QRadioButton(text, this);
  b->setObjectName(objectName() + QLatin1Char('_') + QString::number(index));
  buttons_.addButton(b, index);
  grid_->addWidget(b, index / columns_, index % columns_);
}

}  // namespace px::conversion::dialog
