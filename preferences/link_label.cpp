/*
 * Turns a QLabel into a clickable link by handling three mouse events. Entering changes the cursor
 * and text colour, leaving restores them, and a left-button release inside the label runs the
 * stored callback.
 */
#include "preferences/link_label.h"

#include <QMouseEvent>

namespace px::preferences {

TLinkLabel::TLinkLabel(const char* name, QColor hoverColor, std::function<void()> clicked, QWidget* parent)
    : QLabel(parent), hoverColor_(hoverColor), clicked_(std::move(clicked)) {
  setObjectName(QLatin1String(name));
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
  setCursor(Qt::PointingHandCursor);
  // Only WindowText changes, so the label's other palette colours stay as they were.
  QPalette p = palette();
  p.setColor(QPalette::WindowText, hoverColor_);
  setPalette(p);
  QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event) {
  unsetCursor();
  // A default-constructed palette puts the label back on the application's colours rather than the
  // hover colour.
  setPalette(QPalette());
  QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Counts only when the left button is released inside the label, so pressing and then dragging
  // off cancels the click; a null callback is skipped.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked_) clicked_();
  QLabel::mouseReleaseEvent(event);
}

}  // namespace px::preferences
