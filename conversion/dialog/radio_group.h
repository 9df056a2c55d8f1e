#pragma once
// A titled group of radio buttons addressed by item index, refilled from language packs.

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QStringList>

namespace px::conversion::dialog {

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& name, const QStringList& items, int columns = 1, QWidget* parent = nullptr);

  // -1 when no item is chosen.
  int ItemIndex() const;
  // An index outside the items leaves none chosen.
  void SetItemIndex(int index);
  int Count() const { return static_cast<int>(buttons_.buttons().size()); }
  QString ItemText(int index) const;

  void Clear();
  void AddItem(const QString& text);

 signals:
  void itemChosen(int index);

 private:
  QButtonGroup buttons_;
  QGridLayout* grid_;
  int columns_;
};

}  // namespace px::conversion::dialog
