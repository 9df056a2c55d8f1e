#pragma once
// A small whole view of an image view's picture with the visible part framed; clicking
// or dragging moves the image view there.

#include <QPointer>
#include <QWidget>

#include "platform/qt/image_view.h"

namespace px::platform {

class TNavigatorView : public QWidget {
  Q_OBJECT
 public:
  explicit TNavigatorView(QWidget* parent = nullptr);
  void SetView(TImageView* view);  // nullptr: no image view linked
  TImageView* View() const { return view_; }
  void SetBackgroundColor(QColor c);

 signals:
  void mouseEntered();
  void wheelTurned(int delta, Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
  void keyPressed(int key, Qt::KeyboardModifiers modifiers);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QRect PictureRect() const;
  void MoveViewTo(QPointF p);
  QPointer<TImageView> view_;
  QMetaObject::Connection connection_;
  QImage small_;
  const TDisplayImage* smallSource_ = nullptr;
  QColor back_{Qt::white};
};

}  // namespace px::platform
