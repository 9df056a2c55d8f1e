/*
 * Builds the "Zoom To" dialog and turns its state into viewer calls. Six radio buttons sit in a
 * non-exclusive group and clear each other by hand, so no button needs to stay checked. Prepare
 * loads the controls from a zoom and a mode. The OK handler refuses an invalid typed zoom and
 * keeps the dialog open. ApplyTo then applies the checked mode or typed zoom, sets the zoom pane,
 * and applies zoom lock last.
 */
#include "viewer/zoom_dialog.h"
#include "platform/qt/widget_texts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "viewer/viewer_window.h"
#include "viewer/zoom.h"

namespace px::viewer {

TfmZoomTo::TfmZoomTo(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TfmZoomTo"));
  setWindowTitle(tr("Zoom To"));
  gbZoomLevel = new QGroupBox(tr("Zoom To"), this);
  gbZoomLevel->setObjectName(QStringLiteral("gbZoomLevel"));
  auto make = [this](const char* name, const QString& text) {
    auto* r = new QRadioButton(text, gbZoomLevel);
    r->setObjectName(QString::fromLatin1(name));
    return r;
  };
  rbActual = make("rbActual", tr("Actual Size"));
  rbAutoSize = make("rbAutoSize", tr("Auto-Zoom"));
  rbFitImage = make("rbFitImage", tr("Auto-Shrink"));
  rbFitWidth = make("rbFitWidth", tr("Fit Width"));
  rbFitHeight = make("rbFitHeight", tr("Fit Height"));
  rbSpecifyZoom = make("rbSpecifyZoom", tr("Specify Zoom"));
  auto* group = new QButtonGroup(this);
  for (QRadioButton* r : {rbActual, rbAutoSize, rbFitImage, rbFitWidth, rbFitHeight, rbSpecifyZoom}) group->addButton(r);
  group->setExclusive(false);  // "no radio button checked" must be possible (zoom lock)
  for (QRadioButton* r : {rbActual, rbAutoSize, rbFitImage, rbFitWidth, rbFitHeight, rbSpecifyZoom})
    connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
      if (!on) return;
      for (QRadioButton* o : {rbActual, rbAutoSize, rbFitImage, rbFitWidth, rbFitHeight, rbSpecifyZoom})
        if (o != r) o->setChecked(false);
    });
  cbZoom = new QComboBox(gbZoomLevel);
  cbZoom->setObjectName(QStringLiteral("cbZoom"));
  cbZoom->setEditable(true);
  for (int step : kZoomSteps) cbZoom->addItem(QString::number(step));
  // Only digits can be typed, but the empty text still passes, so ZoomTextValid must also reject
  // "" and "0".
  cbZoom->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), cbZoom));
  // Typing a number or picking a step from the list selects "Specify Zoom".
  connect(cbZoom->lineEdit(), &QLineEdit::textEdited, this, [this] { rbSpecifyZoom->setChecked(true); });
  connect(cbZoom, qOverload<int>(&QComboBox::activated), this, [this] { rbSpecifyZoom->setChecked(true); });
  cbLockZoom = new QCheckBox(tr("Zoom Lock"), this);
  cbLockZoom->setObjectName(QStringLiteral("cbLockZoom"));
  btOK = new QPushButton(tr("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = new QPushButton(tr("Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));

  auto* inner = new QVBoxLayout(gbZoomLevel);
  for (QRadioButton* r : {rbActual, rbAutoSize, rbFitImage, rbFitWidth, rbFitHeight}) inner->addWidget(r);
  auto* specify = new QHBoxLayout;
  specify->addWidget(rbSpecifyZoom);
  specify->addWidget(cbZoom);
  specify->addWidget(new QLabel(QStringLiteral("%"), gbZoomLevel));
  inner->addLayout(specify);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(gbZoomLevel);
  outer->addWidget(cbLockZoom);
  outer->addLayout(buttons);
  // Always the size of its contents, whatever length the language's texts have.
  outer->setSizeConstraint(QLayout::SetFixedSize);

  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btOK, &QPushButton::clicked, this, [this] {
    // The typed text is checked only when "Specify Zoom" is chosen. Text such as "0" shows the
    // error, and the dialog stays open.
    if (rbSpecifyZoom->isChecked() && !ZoomTextValid()) {
      QMessageBox::critical(this, windowTitle(),
                            QStringLiteral("'%1' is not a valid integer value").arg(cbZoom->currentText()));
      return;
    }
    accept();
  });
}

void TfmZoomTo::Prepare(long long zoom, int zoomMode) {
  cbZoom->setEditText(QString::number(zoom));
  // Indexed by zoomMode, in the order of TZoomMode from zmNormal (0) to zmFitHeight (4).
  QRadioButton* byMode[] = {rbActual, rbAutoSize, rbFitImage, rbFitWidth, rbFitHeight};
  // Every button is cleared first, so zoom lock (5) or any other mode outside 0 to 4 leaves none
  // checked.
  for (QRadioButton* r : {rbActual, rbAutoSize, rbFitImage, rbFitWidth, rbFitHeight, rbSpecifyZoom}) r->setChecked(false);
  if (zoomMode >= 0 && zoomMode <= 4) byMode[zoomMode]->setChecked(true);
  cbLockZoom->setChecked(zoomMode == zmLock);
}

bool TfmZoomTo::ZoomTextValid() const {
  bool ok = false;
  // toInt fails on empty text or on a number too large for an int, for example "99999999999".
  const int v = cbZoom->currentText().toInt(&ok);
  return ok && v > 0;
}

void TfmZoomTo::ApplyTo(TfmViewer& viewer) {
  if (rbActual->isChecked()) viewer.ApplyZoomMode(zmNormal);
  if (rbAutoSize->isChecked()) viewer.ApplyZoomMode(zmAutoZoom);
  if (rbFitImage->isChecked()) viewer.ApplyZoomMode(zmAutoShrink);
  if (rbFitWidth->isChecked()) viewer.ApplyZoomMode(zmFitWidth);
  if (rbFitHeight->isChecked()) viewer.ApplyZoomMode(zmFitHeight);
  // Auto-fit and auto-shrink are turned off first, so the view keeps the typed percent.
  if (rbSpecifyZoom->isChecked() && ZoomTextValid()) {
    viewer.ImageView()->SetAutoFit(false);
    viewer.ImageView()->SetAutoShrink(false);
    viewer.ImageView()->SetZoom(cbZoom->currentText().toInt());
  }
  // The pane shows the view's resulting zoom, rounded, with a plain "%". Zoom lock is applied
  // after this, on top of whatever mode or zoom was just set.
  viewer.SetZoomPane(QString::number(RoundZoom(viewer.ImageView()->Zoom())) + QLatin1Char('%'));
  if (cbLockZoom->isChecked()) viewer.ApplyZoomMode(zmLock);
}

void TfmZoomTo::SetWindowCaption(std::string_view text) {
  // The caption is the menu command's: no accelerator mark or dots in a title.
  QString title = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Each "&&" is parked as \x01 so that single accelerator marks can be removed; "Zoom &To"
  // becomes "Zoom To", and "A && B" becomes "A & B".
  title.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QLatin1Char('\x01'), QLatin1Char('&'));
  if (title.endsWith(QLatin1String("..."))) title.chop(3);
  setWindowTitle(title.trimmed());
}

void TfmZoomTo::SetControlCaption(std::string_view control, std::string_view text) {
  // Captions of the named child controls go through the shared platform helper.
  platform::SetWidgetCaption(*this, control, text);
}

}  // namespace px::viewer
