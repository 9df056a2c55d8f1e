/*
 * Builds the favourite-name dialog in code and runs it modally. Of looks for an existing TfmInput
 * among the owner's direct children, creates one only if there is none, and applies the "Input"
 * language texts on every call, so each owner reuses a single dialog. Ask fills the read-only
 * folder field and the editable name, runs exec, and returns the name only when the dialog is
 * accepted. Through the ITextTarget overrides, the language pack can set the window title and pass
 * control captions to platform::SetWidgetCaption.
 */
#include "browser/favorite_input.h"
#include "platform/qt/widget_texts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace px::browser {

namespace {
// Builds the string from the view's pointer and length, so the view need not end in a null
// character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

TfmInput::TfmInput(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TfmInput"));
  setWindowTitle(QStringLiteral("Add to Favorites"));
  setSizeGripEnabled(false);
  lbFavoriteFolder = new QLabel(QStringLiteral("Folder:"), this);
  lbFavoriteFolder->setObjectName(QStringLiteral("lbFavoriteFolder"));
  lbAliasToFavorite = new QLabel(QStringLiteral("Name of the favorite:"), this);
  lbAliasToFavorite->setObjectName(QStringLiteral("lbAliasToFavorite"));
  edFavoritePath = new QLineEdit(this);
  edFavoritePath->setObjectName(QStringLiteral("edFavoritePath"));
  edFavoritePath->setReadOnly(true);
  // The folder field is wide enough for long paths, and it is read-only so the folder can't be
  // changed here.
  edFavoritePath->setMinimumWidth(380);
  edAlias = new QLineEdit(this);
  edAlias->setObjectName(QStringLiteral("edAlias"));
  btOK = new QPushButton(QStringLiteral("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  // As the default button, OK is what Enter presses.
  btOK->setDefault(true);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbFavoriteFolder);
  layout->addWidget(edFavoritePath);
  layout->addWidget(lbAliasToFavorite);
  layout->addWidget(edAlias);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);
  // SetFixedSize makes the dialog take its layout's size hint and stops the user from resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<QString> TfmInput::Ask(const QString& folder, const QString& name) {
  edFavoritePath->setText(folder);
  // Putting the cursor at 0 shows the start of a long path rather than its end.
  edFavoritePath->setCursorPosition(0);
  edAlias->setText(name);
  // With the proposed name selected, the first key the user types replaces it.
  edAlias->selectAll();
  edAlias->setFocus();
  // Any result other than Accepted, including closing the window, counts as Cancel.
  if (exec() != QDialog::Accepted) return std::nullopt;
  return edAlias->text();
}

TfmInput& TfmInput::Of(QWidget& owner, shell::TLanguages& languages) {
  // Only direct children are searched, so a TfmInput deeper in the owner's tree is not reused.
  auto* dialog = owner.findChild<TfmInput*>(QString(), Qt::FindDirectChildrenOnly);
  if (!dialog) dialog = new TfmInput(&owner);
  // Texts are applied on every call, not only when the dialog is created.
  languages.ApplyTexts("Input", *dialog);
  return *dialog;
}

void TfmInput::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

void TfmInput::SetControlCaption(std::string_view control, std::string_view text) {
  platform::SetWidgetCaption(*this, control, text);
}

}  // namespace px::browser
