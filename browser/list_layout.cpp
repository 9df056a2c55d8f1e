#include "browser/list_layout.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QStyle>

namespace px::browser {

void FitListCells(QListView* list, const platform::TFileListModel& model) {
  const int count = model.Count();
  if (count == 0) return;
  // The longest names by length stand for all: measuring every name of a large folder
  // costs more than the few pixels it could add.
  constexpr int kMeasured = 64;
  std::vector<int> rows(static_cast<size_t>(count));
  std::iota(rows.begin(), rows.end(), 0);
  const auto measured = rows.begin() + std::min(count, kMeasured);
  std::partial_sort(rows.begin(), measured, rows.end(),
                    [&](int a, int b) { return model.Name(a).size() > model.Name(b).size(); });
  const QFontMetrics fm(list->font());
  int text = 0;
  for (auto it = rows.begin(); it != measured; ++it) text = std::max(text, fm.horizontalAdvance(model.Name(*it)));
  const int icon = list->style()->pixelMetric(QStyle::PM_ListViewIconSize, nullptr, list);
  // Capped: a name longer than that is elided rather than pushing its column off screen.
  constexpr int kMaxText = 480;
  const int width = std::min(text, kMaxText) + icon + 3 * list->spacing() + 16;
  const int height = std::max(fm.height(), icon) + 4;
  list->setGridSize(QSize(width, height));
}

void FitDetailsColumns(QTreeView* details) {
  QHeaderView* header = details->header();
  const QFontMetrics fm(details->font());
  const QAbstractItemModel* model = details->model();
  if (!model || model->columnCount() < 4) return;
  auto heading = [&](int column) { return fm.horizontalAdvance(model->headerData(column, Qt::Horizontal).toString()); };
  const QLocale locale;
  // The widest texts these columns show in this locale.
  const QString size = locale.formattedDataSize(999'900'000'000LL);
  const QString date = locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
  const int pad = fm.averageCharWidth() + 8;
  const int widths[] = {0, std::max(fm.horizontalAdvance(size), heading(1)), std::max(fm.horizontalAdvance(QStringLiteral("WEBP")), heading(2)),
                        std::max(fm.horizontalAdvance(date), heading(3))};
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < 4; ++c) {
    header->setSectionResizeMode(c, QHeaderView::Interactive);
    header->resizeSection(c, widths[c] + pad);
  }
  header->setMinimumSectionSize(fm.averageCharWidth() * 4);
}

}  // namespace px::browser
