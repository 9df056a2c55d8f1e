/*
 * Builds a read-only properties dialog as a form of caption and value rows. The constructor sets
 * up the layout, then picks ShowOne for a single path or ShowMany for several. Both fill the form
 * through AddRow, which takes each caption from the language texts by key. Rows() reads the form
 * back as text pairs, and the dialog deletes itself when closed.
 */
#include "browser/properties_dialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "browser/file_operations.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"

namespace px::browser {

namespace {

// For example, 1536 bytes gives "1.50 KiB (1,536 bytes)" in an English locale.
QString Size(qint64 bytes) {
  const QLocale locale;
  return QStringLiteral("%1 (%2 bytes)").arg(locale.formattedDataSize(bytes), locale.toString(bytes));
}

// An invalid time gives an empty value rather than a made-up date.
QString Date(const QDateTime& when) {
  return when.isValid() ? QLocale().toString(when, QLocale::LongFormat) : QString();
}

// Builds the nine-letter Unix form in owner, group and other order, then adds owner:group. For
// example, owner read-write and everyone else read-only gives "rw-r--r--".
QString Permissions(const QFileInfo& info) {
  static constexpr struct {
    QFileDevice::Permission flag;
    char letter;
  } kBits[] = {{QFileDevice::ReadOwner, 'r'}, {QFileDevice::WriteOwner, 'w'}, {QFileDevice::ExeOwner, 'x'},
               {QFileDevice::ReadGroup, 'r'}, {QFileDevice::WriteGroup, 'w'}, {QFileDevice::ExeGroup, 'x'},
               {QFileDevice::ReadOther, 'r'}, {QFileDevice::WriteOther, 'w'}, {QFileDevice::ExeOther, 'x'}};
  QString text;
  for (const auto& bit : kBits) text += info.permissions().testFlag(bit.flag) ? QLatin1Char(bit.letter) : QLatin1Char('-');
  return QStringLiteral("%1  (%2:%3)").arg(text, info.owner(), info.group());
}

}  // namespace

TfmProperties::TfmProperties(const shell::TLanguages& languages, const QStringList& paths, QWidget* parent)
    : QDialog(parent), languages_(languages) {
  setObjectName(QStringLiteral("TfmProperties"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  form_ = new QFormLayout;
  form_->setLabelAlignment(Qt::AlignRight);
  layout->addLayout(form_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // The fixed-size constraint makes the dialog take the size of its rows and stops the user
  // resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Exactly one path gets the detailed view; more than one gets totals.
  if (paths.size() == 1)
    ShowOne(paths.front());
  else
    ShowMany(paths);
}

void TfmProperties::AddRow(const char* key, const QString& value) {
  auto* label = new QLabel(value);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // These width bounds, together with word wrap, keep a long path from widening the dialog past
  // 520 pixels.
  label->setMinimumWidth(340);
  label->setMaximumWidth(520);
  label->setWordWrap(true);
  form_->addRow(FileOpText(languages_, key), label);
}

void TfmProperties::ShowOne(const QString& path) {
  const QFileInfo info(path);
  setWindowTitle(FileOpText(languages_, "Properties_Caption", {info.fileName().toStdString()}));
  AddRow("Properties_Name", info.fileName());
  AddRow("Properties_Folder", QDir::toNativeSeparators(info.absolutePath()));
  if (info.isDir()) {
    // Counts direct entries, hidden ones included, leaving out "." and "..".
    const qsizetype items = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size();
    AddRow("Properties_Type", FileOpText(languages_, "Properties_Folder_Type"));
    AddRow("Properties_Contains", FileOpText(languages_, "Properties_Items", {static_cast<long long>(items)}));
  } else {
    AddRow("Properties_Size", Size(info.size()));
    // Only a regular file is opened: a pipe or a device would block or never end.
    if (info.isFile()) {
      TImageIO io;
      io.ReadInfoFromFile(path.toStdString());
      // The image rows are added only when the reader found a known type and positive dimensions;
      // otherwise the file shows only its general rows.
      if (!io.Aborting && io.Params.FileType != 0 && io.Params.Width > 0 && io.Params.Height > 0) {
        AddRow("Properties_Format", QString::fromStdString(FormatName(io.Params.FileType)));
        // Bits per pixel are bits per sample times samples per pixel, for example 8 × 3 = 24.
        AddRow("Properties_Dimensions", QStringLiteral("%1 × %2, %3 bpp")
                                            .arg(io.Params.Width)
                                            .arg(io.Params.Height)
                                            .arg(io.Params.BitsPerSample * io.Params.SamplesPerPixel));
      }
    }
  }
  AddRow("Properties_Modified", Date(info.lastModified()));
  // The created row is left out when the file system reports no birth time.
  if (const QDateTime born = info.birthTime(); born.isValid()) AddRow("Properties_Created", Date(born));
  AddRow("Properties_Accessed", Date(info.lastRead()));
  AddRow("Properties_Permissions", Permissions(info));
}

void TfmProperties::ShowMany(const QStringList& paths) {
  setWindowTitle(FileOpText(languages_, "Properties_Caption", {FileOpText(languages_, "Properties_Items",
                                                                          {static_cast<long long>(paths.size())})
                                                                   .toStdString()}));
  qint64 total = 0;
  // Folders count as zero, so the total covers only the selected files, not what folders contain.
  for (const QString& p : paths) total += QFileInfo(p).isFile() ? QFileInfo(p).size() : 0;
  AddRow("Properties_Contains", FileOpText(languages_, "Properties_Items", {static_cast<long long>(paths.size())}));
  // The folder shown is that of the first path.
  AddRow("Properties_Folder", QDir::toNativeSeparators(QFileInfo(paths.front()).absolutePath()));
  AddRow("Properties_Size", Size(total));
}

QList<QPair<QString, QString>> TfmProperties::Rows() const {
  QList<QPair<QString, QString>> rows;
  for (int r = 0; r < form_->rowCount(); ++r) {
    // Rows whose label or field is not a QLabel are skipped.
    auto* label = qobject_cast<QLabel*>(form_->itemAt(r, QFormLayout::LabelRole)->widget());
    auto* value = qobject_cast<QLabel*>(form_->itemAt(r, QFormLayout::FieldRole)->widget());
    if (label && value) rows.append({label->text(), value->text()});
  }
  return rows;
}

}  // namespace px::browser
