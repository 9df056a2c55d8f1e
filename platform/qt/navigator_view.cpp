/*
 * Draws a miniature of the linked image view's whole picture, fitted and centred, with a red frame
 * over the part that view shows. Left-button presses and drags recentre the view on the spot under
 * the mouse. The miniature is cached, and the widget repaints on each viewChanged. Enter, wheel
 * and key events are passed on as signals for the owner to handle.
 */
#include "platform/qt/navigator_view.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

namespace px::platform {

TNavigatorView::TNavigatorView(QWidget* parent) : QWidget(parent) {
  // StrongFocus lets the widget receive key presses, which keyPressEvent re-emits.
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(20, 20);
}

void TNavigatorView::SetView(TImageView* view) {
  if (view_ == view) return;
  // The old connection is dropped first, so a previously linked view no longer repaints this
  // widget.
  disconnect(connection_);
  view_ = view;
  if (view_) connection_ = connect(view_, &TImageView::viewChanged, this, qOverload<>(&QWidget::update));
  update();
}

void TNavigatorView::SetBackgroundColor(QColor c) {
  back_ = c;
  update();
}

QRect TNavigatorView::PictureRect() const {
  if (!view_ || !view_->HasImage()) return {};
  // One scale for both axes keeps the aspect ratio: a 1000x1000 image in a 200x100 widget gets
  // 0.1, giving a 100x100 rectangle at (50, 0).
  const double s = std::min(double(width()) / view_->ImageWidth(), double(height()) / view_->ImageHeight());
  const int w = std::max(1, int(view_->ImageWidth() * s)), h = std::max(1, int(view_->ImageHeight() * s));
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void TNavigatorView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), back_);
  const QRect r = PictureRect();
  if (r.isEmpty()) return;
  const auto& image = view_->Image();
  // The cache is keyed on the image object's address and the fitted size, so a new image or a
  // resize redraws it.
  if (smallSource_ != image.get() || small_.size() != r.size()) {
    // Nearest neighbour at twice the size, then smoothed: cheap enough for every new image.
    TRenderGeometry g;
    g.outW = std::min(r.width() * 2, image->Width());
    g.outH = std::min(r.height() * 2, image->Height());
    g.scale = std::min(double(g.outW) / image->Width(), double(g.outH) / image->Height());
    small_ = RenderNearest(image->image, g).scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    smallSource_ = image.get();
  }
  p.drawImage(r.topLeft(), small_);
  // The visible part.
  const QRectF inView = view_->ImageRectInViewport();
  // k turns view pixels into miniature pixels: with the image 2000 wide in the view and 100 here,
  // k is 0.05, and an image left edge at -400 puts the frame at x 20.
  const double k = double(r.width()) / inView.width();
  QRectF visible(-inView.left() * k, -inView.top() * k, view_->ViewSize().width() * k, view_->ViewSize().height() * k);
  visible = visible.intersected(QRectF(0, 0, r.width(), r.height())).translated(r.topLeft());
  p.setPen(QPen(Qt::red, 2));
  p.drawRect(visible.adjusted(1, 1, -1, -1));
}

void TNavigatorView::MoveViewTo(QPointF pos) {
  const QRect r = PictureRect();
  if (r.isEmpty()) return;
  // The press becomes a fraction of the miniature, is scaled to the zoomed image, and half the
  // view size is subtracted so that spot lands in the view's centre.
  const double fx = (pos.x() - r.left()) / r.width(), fy = (pos.y() - r.top()) / r.height();
  const QRectF inView = view_->ImageRectInViewport();
  view_->SetViewXY(int(fx * inView.width() - view_->ViewSize().width() / 2.0),
                   int(fy * inView.height() - view_->ViewSize().height() / 2.0));
}

void TNavigatorView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) MoveViewTo(e->position());
}
void TNavigatorView::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) MoveViewTo(e->position());
}
void TNavigatorView::enterEvent(QEnterEvent*) { emit mouseEntered(); }
void TNavigatorView::wheelEvent(QWheelEvent* e) {
  // The event is accepted even without a vertical turn, so the wheel never reaches the parent.
  e->accept();
  if (e->angleDelta().y() != 0) emit wheelTurned(e->angleDelta().y(), e->modifiers(), e->buttons());
}
void TNavigatorView::keyPressEvent(QKeyEvent* e) { emit keyPressed(e->key(), e->modifiers()); }

}  // namespace px::platform
