/*
 * Builds the Open URL dialog: a label, an editable combo box filled from the stored address
 * history, and Open and Cancel buttons, with captions taken from the language pack's "URL" section
 * when it is built and again on each language change. Execute clears the edit and runs the dialog
 * modally, returning the trimmed text only when it was accepted. done runs on every close; it
 * moves an accepted address to the top of the list and then writes the whole list back to the
 * store before closing.
 */
#include "browser/url_dialog.h"
#include "platform/qt/widget_texts.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QVBoxLayout>

#include "shell/url_history.h"

namespace px::browser {

namespace {
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

TfmURL::TfmURL(shell::TLanguages& languages, reg::TRegistryStore& store, QWidget* parent)
    : QDialog(parent), languages_(languages), store_(store) {
  setObjectName(QStringLiteral("TfmURL"));
  setWindowTitle(QStringLiteral("Open URL"));
  lbURL = new QLabel(QStringLiteral("Address of an image:"), this);
  lbURL->setObjectName(QStringLiteral("lbURL"));
  cbURL = new QComboBox(this);
  cbURL->setObjectName(QStringLiteral("cbURL"));
  cbURL->setEditable(true);
  cbURL->setInsertPolicy(QComboBox::NoInsert);  // the history decides the order, not the box
  cbURL->setMinimumWidth(460);
  cbURL->setMaxVisibleItems(16);
  lbURL->setBuddy(cbURL);
  for (const std::string& url : shell::LoadUrlHistory(store_)) cbURL->addItem(Q(url));
  // No item is preselected, so the dialog opens with an empty edit rather than the most recent
  // address.
  cbURL->setCurrentIndex(-1);

  auto* buttons = new QDialogButtonBox(this);
  btOpen = buttons->addButton(QStringLiteral("&Open"), QDialogButtonBox::AcceptRole);
  btOpen->setObjectName(QStringLiteral("btOpen"));
  btOpen->setDefault(true);
  btCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbURL);
  layout->addWidget(cbURL);
  layout->addWidget(buttons);
  languages_.ApplyTexts("URL", *this);
}

QString TfmURL::Execute() {
  cbURL->setEditText({});
  cbURL->setFocus();
  // exec calls done before it returns, so by the time the text is read here the history has
  // already been reordered and saved.
  if (exec() != QDialog::Accepted) return {};
  return cbURL->currentText().trimmed();
}

QStringList TfmURL::History() const {
  QStringList urls;
  for (int i = 0; i < cbURL->count(); ++i) urls << cbURL->itemText(i);
  return urls;
}

void TfmURL::done(int result) {
  const QString url = cbURL->currentText().trimmed();
  if (result == QDialog::Accepted && !url.isEmpty()) {
    // The match is exact and case-sensitive, so "a.png" and "A.png" stay two entries. An existing
    // copy is removed first so that the address appears once, at index 0.
    const int existing = cbURL->findText(url, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (existing >= 0) cbURL->removeItem(existing);
    cbURL->insertItem(0, url);
    cbURL->setCurrentIndex(0);
  }
  // Every close writes the list back, whichever way the dialog was left.
  std::vector<std::string> urls;
  for (const QString& u : History()) urls.push_back(u.toStdString());
  shell::SaveUrlHistory(store_, urls);
  QDialog::done(result);
}

void TfmURL::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) languages_.ApplyTexts("URL", *this);
  QDialog::changeEvent(e);
}

void TfmURL::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

void TfmURL::SetControlCaption(std::string_view control, std::string_view text) {
  platform::SetWidgetCaption(*this, control, text);
}

}  // namespace px::browser
