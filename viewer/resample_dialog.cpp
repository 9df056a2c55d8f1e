/*
 * Builds the resize dialog from widgets with fixed object names, and keeps width and height in
 * proportion while the checkbox is on. Prepare stores the picture's size and fills both fields.
 * Typing in either field calls Follow, which works out the other side from the stored size with
 * editing::ProportionalSide. Values are read back through Number. The language interface sets
 * captions by control name, so the object names given here are what it finds.
 */
#include "viewer/resample_dialog.h"
#include "platform/qt/widget_texts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QVBoxLayout>

#include "editing/geometry.h"

namespace px::viewer {

namespace {
// Surrounding spaces are trimmed, so " 640 " gives 640, while "64a" or an empty field gives 0.
int Number(const QLineEdit* e) {
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok ? v : 0;
}
}  // namespace

TfmResample::TfmResample(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TfmResample"));
  setWindowTitle(tr("Resize/resample"));
  // named returns QWidget*, so each result is cast back to the type it was created as.
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };
  GroupBox1 = static_cast<QGroupBox*>(named(new QGroupBox(tr("Pixel Dimensions"), this), "GroupBox1"));
  Label1 = static_cast<QLabel*>(named(new QLabel(tr("Width:"), GroupBox1), "Label1"));
  Label2 = static_cast<QLabel*>(named(new QLabel(tr("Height:"), GroupBox1), "Label2"));
  Edit1 = static_cast<QLineEdit*>(named(new QLineEdit(GroupBox1), "Edit1"));
  Edit2 = static_cast<QLineEdit*>(named(new QLineEdit(GroupBox1), "Edit2"));
  GroupBox2 = static_cast<QGroupBox*>(named(new QGroupBox(tr("Resample"), this), "GroupBox2"));
  ComboBox1 = static_cast<QComboBox*>(named(new QComboBox(GroupBox2), "ComboBox1"));
  // The list position is the filter index that Prepare selects and Filter returns, with 0 being
  // "None".
  for (const char* item : {"None", "Nearest", "Linear", "Bilinear", "Bicubic", "Sharper", "Smoother"})
    ComboBox1->addItem(tr(item));
  CheckBox1 = static_cast<QCheckBox*>(named(new QCheckBox(tr("Constrain Proportions"), this), "CheckBox1"));
  CheckBox1->setChecked(true);
  Button1 = static_cast<QPushButton*>(named(new QPushButton(tr("OK"), this), "Button1"));
  Button2 = static_cast<QPushButton*>(named(new QPushButton(tr("Cancel"), this), "Button2"));
  // Enter in the dialog presses OK.
  Button1->setDefault(true);

  auto* sizes = new QFormLayout(GroupBox1);
  sizes->addRow(Label1, Edit1);
  sizes->addRow(Label2, Edit2);
  auto* filters = new QVBoxLayout(GroupBox2);
  filters->addWidget(ComboBox1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* all = new QVBoxLayout(this);
  all->addWidget(GroupBox1);
  all->addWidget(CheckBox1);
  all->addWidget(GroupBox2);
  all->addLayout(buttons);

  // textEdited fires only when the user types, never on setText, so the fields filled by Prepare
  // and Follow do not call Follow again.
  connect(Edit1, &QLineEdit::textEdited, this, [this] { Follow(Edit1); });
  connect(Edit2, &QLineEdit::textEdited, this, [this] { Follow(Edit2); });
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmResample::Prepare(int width, int height, int filter) {
  width_ = width;
  height_ = height;
  // An out-of-range stored filter falls back to index 0.
  ComboBox1->setCurrentIndex(filter >= 0 && filter < ComboBox1->count() ? filter : 0);
  updating_ = true;
  Edit1->setText(QString::number(width));
  Edit2->setText(QString::number(height));
  updating_ = false;
}

void TfmResample::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Selecting the width on every show lets typing replace it at once.
  Edit1->setFocus();
  Edit1->selectAll();
}

void TfmResample::Follow(QLineEdit* edited) {
  if (updating_ || !CheckBox1->isChecked()) return;
  updating_ = true;
  // The stored sides are passed in swapped order for the height field, so the side that matches
  // the typed field always comes first.
  if (edited == Edit1)
    Edit2->setText(QString::number(editing::ProportionalSide(Number(Edit1), width_, height_)));
  else
    Edit1->setText(QString::number(editing::ProportionalSide(Number(Edit2), height_, width_)));
  updating_ = false;
}

int TfmResample::WidthValue() const { return Number(Edit1); }
int TfmResample::HeightValue() const { return Number(Edit2); }

void TfmResample::SetWindowCaption(std::string_view text) {
  // The length is passed explicitly, so the view need not end in a null character.
  setWindowTitle(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TfmResample::SetControlCaption(std::string_view control, std::string_view text) {
  // platform::SetWidgetCaption looks the control up by its name among this dialog's widgets.
  platform::SetWidgetCaption(*this, control, text);
}

}  // namespace px::viewer
