#pragma once
// Cell and column sizes of the browser's file list, from the names and the font rather
// than from the first item (list mode) or a fixed width (details).

#include <QListView>
#include <QTreeView>

#include "platform/qt/file_list_model.h"

namespace px::browser {

// List mode: every cell as wide as the widest name needs, up to a cap.
void FitListCells(QListView* list, const platform::TFileListModel& model);
// Details: size, type and date columns as wide as their longest text can be; the name
// takes the rest and the user can still drag each edge.
void FitDetailsColumns(QTreeView* details);

}  // namespace px::browser
