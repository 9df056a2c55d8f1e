/*
 * Logs the text, then opens a window-modal warning box that deletes itself on close and returns
 * without waiting; the object name lets other code find open notices.
 */
#include "platform/qt/notice.h"

#include <QMessageBox>

#include "platform/qt/timing_log.h"

namespace px::platform {

void ShowNotice(QWidget* parent, const QString& text) {
  LogTiming("notice", text);
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pictoralynx"), text, QMessageBox::Ok, parent);
  box->setObjectName(QString::fromLatin1(kNoticeObjectName));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace px::platform
