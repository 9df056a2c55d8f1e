/*
 * Keeps the favourite folders as rows of a two-column tree widget (name, location) and edits them
 * only there. SetRows and Rows copy to and from that widget, so the caller decides when the edit
 * becomes real. Every change ends in UpdateButtons, which asks shell::FavoriteButtonsFor which
 * buttons fit the current selection and row count. Moving rows is delegated to
 * shell::MoveFavoriteRow on a copied vector, and the widget is then rebuilt from it.
 */
#include "preferences/favorites_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/favorites.h"

namespace px::preferences {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TFavoritesPage::TFavoritesPage(const shell::TLanguages& languages, TChooser choose, QWidget* parent)
    : QWidget(parent), languages_(languages), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("tsFavorites"));
  auto* h = new QHBoxLayout(this);
  list_ = new QTreeWidget;
  list_->setObjectName(QStringLiteral("lvFavorites"));
  list_->setColumnCount(2);
  list_->setRootIsDecorated(false);
  // Single selection: SelectedRow, Remove and Move all act on one row.
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  h->addWidget(list_, 1);
  auto* buttons = new QVBoxLayout;
  // Each button gets its object name here; its caption and hint come from the language packs by
  // that name.
  auto button = [&](const char* name) {
    auto* b = new QPushButton;
    b->setObjectName(QLatin1String(name));
    buttons->addWidget(b);
    return b;
  };
  add_ = button("btAdd");
  remove_ = button("btRemove");
  clear_ = button("btClear");
  buttons->addSpacing(12);
  up_ = button("btUp");
  down_ = button("btDown");
  // Up and Down have no texts in the packs: arrows say it in every language.
  up_->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  down_->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  buttons->addStretch(1);
  h->addLayout(buttons);
  connect(add_, &QPushButton::clicked, this, [this] { Add(); });
  connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
  connect(clear_, &QPushButton::clicked, this, [this] { Clear(); });
  connect(up_, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { Move(+1); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // Sets the first enabled state: with an empty list and no selection.
  UpdateButtons();
}

void TFavoritesPage::SetRows(const std::vector<TFavoriteRow>& rows) {
  // Clearing also drops the selection, so the caller has to reselect (Move does this) if it needs
  // one.
  list_->clear();
  for (const auto& [name, path] : rows) new QTreeWidgetItem(list_, {Q(name), Q(path)});
  UpdateButtons();
}

std::vector<TFavoriteRow> TFavoritesPage::Rows() const {
  std::vector<TFavoriteRow> rows;
  // Rebuilt from the widget on every call, in display order, so it reflects every add, remove and
  // move so far.
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    rows.emplace_back(list_->topLevelItem(i)->text(0).toStdString(), list_->topLevelItem(i)->text(1).toStdString());
  return rows;
}

int TFavoritesPage::SelectedRow() const {
  const auto selected = list_->selectedItems();
  // -1 when nothing is selected; otherwise the first selected item's top-level index.
  return selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.first());
}

void TFavoritesPage::SelectRow(int row) {
  list_->clearSelection();
  // An out-of-range row, -1 included, finds no item and leaves nothing selected; the buttons are
  // still updated.
  if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
    item->setSelected(true);
    list_->setCurrentItem(item);
  }
  UpdateButtons();
}

void TFavoritesPage::Add() {
  // Without a chooser the Add button does nothing; a cancelled choice adds nothing either.
  if (!choose_) return;
  const auto row = choose_(this);
  if (!row) return;
  // Appended at the end; duplicates are not checked.
  new QTreeWidgetItem(list_, {Q(row->first), Q(row->second)});
  UpdateButtons();
}

bool TFavoritesPage::Confirm(const char* keptKey) {
  // The question text is a kept language text looked up by key, so it follows the current
  // language; only Yes counts as consent.
  return QMessageBox::question(this, windowTitle(), Q(languages_.Kept(keptKey)), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void TFavoritesPage::Remove(bool confirm) {
  const int row = SelectedRow();
  // Nothing selected, or the user said No, leaves the list untouched.
  if (row < 0 || (confirm && !Confirm("Message_RemoveFavoriteQ"))) return;
  // takeTopLevelItem detaches the item from the tree, which no longer owns it, so it has to be
  // deleted here.
  delete list_->takeTopLevelItem(row);
  UpdateButtons();
}

void TFavoritesPage::Clear(bool confirm) {
  if (list_->topLevelItemCount() == 0 || (confirm && !Confirm("Message_ClearFavoriteQ"))) return;
  list_->clear();
  UpdateButtons();
}

void TFavoritesPage::Move(int delta) {
  // The move runs on a copy; when the returned index equals the old one (no selection, or already
  // at that end) the widget is not rebuilt.
  auto rows = Rows();
  const int from = SelectedRow();
  const int to = shell::MoveFavoriteRow(rows, from, delta);
  if (to == from) return;
  // Rebuilding clears the selection, so the moved row is selected again at its new index.
  SetRows(rows);
  SelectRow(to);
}

void TFavoritesPage::UpdateButtons() {
  // The enabled flags depend only on the selected row and the row count; Add is never disabled.
  const shell::TFavoriteButtons b = shell::FavoriteButtonsFor(SelectedRow(), list_->topLevelItemCount());
  up_->setEnabled(b.up);
  down_->setEnabled(b.down);
  remove_->setEnabled(b.remove);
  clear_->setEnabled(b.clear);
}

}  // namespace px::preferences
