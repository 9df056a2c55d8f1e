#pragma once
// "Resize/resample": the new size in pixels, with the proportions kept while the box is
// checked, and the resampling filter. Created once and reused.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/language.h"

namespace px::viewer {

class TfmResample : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  explicit TfmResample(QWidget* parent = nullptr);

  // The picture's size and the stored filter index; the fields are filled when shown.
  void Prepare(int width, int height, int filter);
  // The typed sizes (0 for a text that is not a number) and the chosen filter.
  int WidthValue() const;
  int HeightValue() const;
  int Filter() const { return ComboBox1->currentIndex(); }

  QGroupBox *GroupBox1, *GroupBox2;
  QLabel *Label1, *Label2;
  QLineEdit *Edit1, *Edit2;  // width, height
  QCheckBox* CheckBox1;      // keep proportions
  QComboBox* ComboBox1;      // filter
  QPushButton *Button1, *Button2;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Follow(QLineEdit* edited);
  int width_ = 0, height_ = 0;
  bool updating_ = false;
};

}  // namespace px::viewer
