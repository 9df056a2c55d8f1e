#pragma once
// A label that acts as a link: hand cursor and `hoverColor` text while the mouse is over
// it, the window text colour again when it leaves, `clicked` on a click.

#include <functional>

#include <QLabel>

namespace px::preferences {

class TLinkLabel : public QLabel {
 public:
  TLinkLabel(const char* name, QColor hoverColor, std::function<void()> clicked, QWidget* parent = nullptr);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor hoverColor_;
  std::function<void()> clicked_;
};

}  // namespace px::preferences
