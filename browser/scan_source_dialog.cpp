/*
 * Lists the scanners found with the saved source, mode and resolution preselected, and turns the
 * controls back into settings through Choice(). The device list is copied in, so Choice() can map
 * the combo index back to a device name while the combo shows each device's label. The mode
 * entries are translated texts placed in the same order as kModes, so the index alone gives the
 * SANE mode name.
 */
#include "browser/scan_source_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>

namespace px::browser {

namespace {
// SANE's standard names of the scan modes, in the order of the list.
constexpr const char* kModes[] = {"Color", "Gray", "Lineart"};
}  // namespace

TfmSelectSource::TfmSelectSource(const shell::TLanguages& languages, const std::vector<platform::TScanDevice>& devices,
                                 const shell::TScanSettings& current, QWidget* parent)
    : QDialog(parent), devices_(devices) {
  auto text = [&](const char* key) { return QString::fromStdString(languages.Text(key)); };
  setObjectName(QStringLiteral("TfmSelectSource"));
  setWindowTitle(text("Scan_SelectSource"));
  cbSource = new QComboBox(this);
  cbSource->setObjectName(QStringLiteral("cbSource"));
  for (const platform::TScanDevice& d : devices_) {
    cbSource->addItem(QString::fromStdString(d.Label()));
    // The saved source is matched by device name. If none matches, the first device added stays
    // selected.
    if (d.name == current.source) cbSource->setCurrentIndex(cbSource->count() - 1);
  }
  cbMode = new QComboBox(this);
  cbMode->setObjectName(QStringLiteral("cbMode"));
  cbMode->addItems({text("Scan_ModeColor"), text("Scan_ModeGray"), text("Scan_ModeLineart")});
  // The saved mode is matched against kModes; an unknown mode leaves Color, the first entry.
  for (int i = 0; i < 3; ++i)
    if (current.mode == kModes[i]) cbMode->setCurrentIndex(i);
  seResolution = new QSpinBox(this);
  seResolution->setObjectName(QStringLiteral("seResolution"));
  // The spin box clamps the saved resolution into 25–4800, so a stored 10 shows as 25.
  seResolution->setRange(25, 4800);
  seResolution->setValue(current.resolution);

  auto* buttons = new QDialogButtonBox(this);
  btOK = buttons->addButton(text("Input_OK"), QDialogButtonBox::AcceptRole);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = buttons->addButton(text("Input_Cancel"), QDialogButtonBox::RejectRole);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* form = new QFormLayout(this);
  form->addRow(text("Scan_Sources"), cbSource);
  form->addRow(text("Scan_Mode"), cbMode);
  form->addRow(text("Scan_Resolution"), seResolution);
  form->addRow(buttons);
}

shell::TScanSettings TfmSelectSource::Choice() const {
  shell::TScanSettings s;
  const int device = cbSource->currentIndex();
  // With no devices the index is -1, and source stays empty.
  if (device >= 0 && device < static_cast<int>(devices_.size())) s.source = devices_[static_cast<size_t>(device)].name;
  // The clamp keeps the index inside kModes, so a missing current item (-1) becomes Color.
  s.mode = kModes[std::clamp(cbMode->currentIndex(), 0, 2)];
  s.resolution = seResolution->value();
  return s;
}

}  // namespace px::browser
