/*
 * Shows one image in a scroll area that does all its own drawing: zoom in percent, an offset into
 * the zoomed image, optional centring, a patterned background, a selection outline and a message.
 * Each paint draws a nearest-neighbour rendering of the visible part. When a zoom filter is
 * chosen, it also schedules a filtered rendering on a single low-priority worker, which replaces
 * that rendering if the image and geometry still match. A transition captures the scene before and
 * after a change and composes frames between them until the animation ends or a key is pressed.
 * The mouse tools scroll, draw rectangle, ellipse, lasso or polygon selections, or flood-fill a
 * magic-wand selection.
 */
#include "platform/qt/image_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QApplication>
#include <QBitmap>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QThreadPool>
#include <QVariantAnimation>

#include "platform/qt/worker_priority.h"

namespace px::platform {

namespace {

// 0.01 percent draws 10000 image pixels per screen pixel; 100000 percent draws each image pixel
// 1000 screen pixels wide.
constexpr double kMinZoom = 0.01, kMaxZoom = 100000;  // percent

// One thread for the filter renders of every view, created on first use and never destroyed;
// queued jobs run one at a time, and a job whose cancel flag is already set returns at once.
QThreadPool& FilterPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

Qt::BrushStyle HatchOf(shell::TBackgroundPattern p) {
  using P = shell::TBackgroundPattern;
  switch (p) {
    case P::CrossHatch: return Qt::CrossPattern;
    case P::DiagonalCrossHatch: return Qt::DiagCrossPattern;
    case P::BackwardDiagonalHatch: return Qt::BDiagPattern;
    case P::ForwardDiagonalHatch: return Qt::FDiagPattern;
    case P::HorizontalHatch: return Qt::HorPattern;
    case P::VerticalHatch: return Qt::VerPattern;
    default: return Qt::NoBrush;
  }
}

// The second colour of patterns: darker on a light background, lighter on a dark one.
QColor Contrast(QColor c) { return c.lightness() > 128 ? c.darker(140) : c.lighter(160); }

}  // namespace

struct TImageView::TTransitionRun {
  QImage from, to, frame;
  TTransition style = TTransition::None;
  TTransitionNoise noise;
  QElapsedTimer clock;
  int durationMs = 0;
  QVariantAnimation ticks;  // Qt's animation clock: one repaint per display frame
};

// The scroll bars stay off because the view keeps its own offset in viewX_ and viewY_. Opaque
// painting is possible because each paint covers its whole area with background, image or
// transition frame.
TImageView::TImageView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  filterTimer_.setSingleShot(true);
  connect(&filterTimer_, &QTimer::timeout, this, &TImageView::StartFiltered);
  UpdateCursor();
}

TImageView::~TImageView() {
  if (transition_) qApp->removeEventFilter(this);
  if (filterCancel_) filterCancel_->store(true);
}

// Selection, drawing, both rendering caches and any filter job belong to the old image, so all are
// reset; an empty image counts as none.
void TImageView::SetImage(std::shared_ptr<const TDisplayImage> image) {
  if (image && image->IsEmpty()) image.reset();
  image_ = std::move(image);
  selection_ = QPainterPath();
  drawing_.clear();
  fast_ = filtered_ = QImage();
  fastSource_ = filteredSource_ = nullptr;
  if (filterCancel_) filterCancel_->store(true);
  ApplyAutoModes();
  ClampView();
  Changed();
}

void TImageView::SetZoom(double percent) {
  if (!std::isfinite(percent)) return;
  // Non-finite values are ignored; others are clamped, so 0 becomes 0.01.
  zoom_ = std::clamp(percent, kMinZoom, kMaxZoom);
  ClampView();
  Changed();
}

void TImageView::SetAutoFit(bool on) {
  autoFit_ = on;
  if (on) ApplyAutoModes(), ClampView(), Changed();
}

void TImageView::SetAutoShrink(bool on) {
  autoShrink_ = on;
  if (on) ApplyAutoModes(), ClampView(), Changed();
}

void TImageView::ApplyAutoModes() {
  if (!HasImage()) return;
  const QSize v = ViewSize();
  if (v.width() <= 0 || v.height() <= 0) return;
  // The fit zoom is the smaller ratio: a 4000x3000 image in an 800x800 view gives min(0.2, 0.267)
  // * 100 = 20.
  const double fit = std::min(double(v.width()) / ImageWidth(), double(v.height()) / ImageHeight()) * 100;
  // Auto-fit scales up or down to fit; auto-shrink only scales down and uses 100 when the image
  // already fits.
  if (autoFit_)
    zoom_ = fit;
  else if (autoShrink_)
    zoom_ = (ImageWidth() > v.width() || ImageHeight() > v.height()) ? fit : 100;
  zoom_ = std::clamp(zoom_, kMinZoom, kMaxZoom);
}

void TImageView::FitToWidth() {
  if (!HasImage() || ViewSize().width() <= 0) return;
  SetZoom(double(ViewSize().width()) / ImageWidth() * 100);
}

void TImageView::FitToHeight() {
  if (!HasImage() || ViewSize().height() <= 0) return;
  SetZoom(double(ViewSize().height()) / ImageHeight() * 100);
}

void TImageView::SetCenter(bool on) {
  center_ = on;
  Changed();
}

void TImageView::SetViewXY(int x, int y) {
  viewX_ = x;
  viewY_ = y;
  ClampView();
  Changed();
}

// The offset runs from 0 to the zoomed size minus the view size: a 1000-pixel-wide image at 150%
// is 1500 wide, so in an 800-wide view viewX_ stays within 0..700.
void TImageView::ClampView() {
  if (!HasImage()) {
    viewX_ = viewY_ = 0;
    return;
  }
  const double s = zoom_ / 100;
  const int cw = static_cast<int>(std::lround(ImageWidth() * s)), ch = static_cast<int>(std::lround(ImageHeight() * s));
  viewX_ = std::clamp(viewX_, 0, std::max(0, cw - ViewSize().width()));
  viewY_ = std::clamp(viewY_, 0, std::max(0, ch - ViewSize().height()));
}

void TImageView::SetBackgroundPattern(shell::TBackgroundPattern pattern) {
  pattern_ = pattern;
  viewport()->update();
}
void TImageView::SetBackgroundColor(QColor c) {
  backColor_ = c;
  viewport()->update();
}
void TImageView::SetGradientEndColor(QColor c) {
  gradientColor_ = c;
  viewport()->update();
}

void TImageView::SetZoomFilter(TZoomFilter f) {
  if (f == filter_) return;
  filter_ = f;
  filtered_ = QImage();
  filteredSource_ = nullptr;
  Changed();
}

void TImageView::SetMouseTool(TMouseTool tool) {
  tool_ = tool;
  drawing_.clear();
  dragging_ = false;
  UpdateCursor();
}

void TImageView::SetTemporaryScroll(bool on) {
  temporaryScroll_ = on;
  UpdateCursor();
}

void TImageView::UpdateCursor() {
  if (cursorHidden_)
    viewport()->setCursor(Qt::BlankCursor);
  else if (temporaryScroll_)
    viewport()->setCursor(Qt::OpenHandCursor);
  else if (tool_ == TMouseTool::Scroll)
    viewport()->setCursor(Qt::ArrowCursor);
  else
    viewport()->setCursor(Qt::CrossCursor);
}

// Swaps in a new picture but keeps the offset, the zoom (unless an auto mode recomputes it) and,
// when the size is unchanged, the selection; SetImage clears these, so they are saved first and
// restored afterwards.
void TImageView::ReplaceImage(std::shared_ptr<const TDisplayImage> image) {
  if (!image || image->IsEmpty() || !image_) {
    SetImage(std::move(image));
    return;
  }
  const bool sameSize = image->image.size() == image_->image.size();
  const QPainterPath selection = sameSize ? selection_ : QPainterPath();
  const double zoom = zoom_;
  const int x = viewX_, y = viewY_;
  SetImage(std::move(image));
  selection_ = selection;
  if (!autoFit_ && !autoShrink_) zoom_ = zoom;
  viewX_ = x;
  viewY_ = y;
  ClampView();
  Changed();
}

void TImageView::SetSelectionShape(const TSelectionShape& shape) {
  drawing_.clear();
  QPainterPath path;
  switch (shape.tool) {
    case TMouseTool::Rectangle: path.addRect(shape.box.normalized()); break;
    case TMouseTool::Ellipse: path.addEllipse(shape.box.normalized()); break;
    case TMouseTool::Polygon:
    case TMouseTool::Lasso:
      if (shape.points.size() >= 3) {
        path.addPolygon(shape.points);
        path.closeSubpath();
      }
      break;
    case TMouseTool::MagicWand:
      if (HasImage()) MagicWandAt(shape.seed);
      return;
    case TMouseTool::Scroll: break;
  }
  selection_ = path;
  shape_ = shape;
  viewport()->update();
}

void TImageView::ClearSelection() {
  selection_ = QPainterPath();
  drawing_.clear();
  viewport()->update();
}

// Only the call that brings the count to zero repaints; a call while the count is already zero
// does nothing.
void TImageView::ResumePainting() {
  if (suspended_ > 0 && --suspended_ == 0) viewport()->update();
}

// viewChanged is emitted even while painting is suspended.
void TImageView::Changed() {
  if (!suspended_) viewport()->update();
  emit viewChanged();
}

// The zoomed image's top-left in viewport pixels is minus the offset. When centring and the image
// is smaller than the view, it is half the spare space, floored: 800 view pixels and a 500-pixel
// image give 150.
QPointF TImageView::ViewportOrigin() const {
  const double s = zoom_ / 100;
  const QSize v = ViewSize();
  double ox = -viewX_, oy = -viewY_;
  if (HasImage() && center_) {
    const double cw = ImageWidth() * s, ch = ImageHeight() * s;
    if (cw < v.width()) ox = std::floor((v.width() - cw) / 2);
    if (ch < v.height()) oy = std::floor((v.height() - ch) / 2);
  }
  return {ox, oy};
}

QRectF TImageView::ImageRectInViewport() const {
  if (!HasImage()) return {};
  const double s = zoom_ / 100;
  return QRectF(ViewportOrigin(), QSizeF(ImageWidth() * s, ImageHeight() * s));
}

QPointF TImageView::ToImage(QPointF p) const {
  const QPointF o = ViewportOrigin();
  const double s = zoom_ / 100;
  return {(p.x() - o.x()) / s, (p.y() - o.y()) / s};
}

QPointF TImageView::ToViewport(QPointF p) const {
  const QPointF o = ViewportOrigin();
  const double s = zoom_ / 100;
  return {o.x() + p.x() * s, o.y() + p.y() * s};
}

// Intersects the image rectangle with the viewport to find the pixels to paint, then maps their
// top-left back into the image: offset 100 at 200% starts at image x 50. Returns false when there
// is no image or nothing of it is visible.
bool TImageView::VisibleGeometry(QRect& dest, TRenderGeometry& g) const {
  if (!HasImage()) return false;
  const QRectF r = ImageRectInViewport();
  const QRect v(QPoint(0, 0), ViewSize());
  dest = QRect(QPoint(static_cast<int>(std::floor(std::max(r.left(), 0.0))),
                      static_cast<int>(std::floor(std::max(r.top(), 0.0)))),
               QPoint(static_cast<int>(std::ceil(std::min(r.right(), double(v.width())))) - 1,
                      static_cast<int>(std::ceil(std::min(r.bottom(), double(v.height())))) - 1));
  if (dest.isEmpty()) return false;
  g.scale = zoom_ / 100;
  g.srcX0 = (dest.left() - r.left()) / g.scale;
  g.srcY0 = (dest.top() - r.top()) / g.scale;
  g.outW = dest.width();
  g.outH = dest.height();
  return true;
}

// True when nothing is visible, or when the cached picture for the current filter already matches
// the visible geometry.
bool TImageView::FilteredPictureReady() const {
  QRect dest;
  TRenderGeometry g;
  if (!VisibleGeometry(dest, g)) return true;
  if (filter_ == TZoomFilter::None) return fastSource_ == image_.get() && fastGeometry_ == g;
  return filteredSource_ == image_.get() && filteredGeometry_ == g && filteredKind_ == filter_;
}

void TImageView::DrawBackground(QPainter& p, const QRect& r) {
  using P = shell::TBackgroundPattern;
  switch (pattern_) {
    case P::Gradient: {
      QLinearGradient grad(0, 0, 0, ViewSize().height());
      grad.setColorAt(0, backColor_);
      grad.setColorAt(1, gradientColor_);
      p.fillRect(r, grad);
      break;
    }
    case P::Chessboard: {
      p.fillRect(r, backColor_);
      const QColor other = Contrast(backColor_);
      constexpr int cell = 16;
      // Starts at the cell holding the area's top-left corner and shifts odd rows by one cell, so
      // a partial repaint stays aligned with the board of the whole view.
      for (int y = r.top() / cell * cell; y <= r.bottom(); y += cell)
        for (int x = r.left() / cell * cell + ((y / cell) % 2) * cell; x <= r.right(); x += 2 * cell)
          p.fillRect(QRect(x, y, cell, cell) & r, other);
      break;
    }
    case P::Diagonals: {
      p.fillRect(r, backColor_);
      p.save();
      p.setClipRect(r);
      p.setPen(QPen(Contrast(backColor_), 3));
      const int w = ViewSize().width(), h = ViewSize().height();
      // The lines span the whole view, starting at x = -h, so that every area is crossed; the clip
      // keeps the drawing inside r.
      for (int x = -h; x < w; x += 16) p.drawLine(x, h, x + h, 0);
      p.restore();
      break;
    }
    case P::Solid: p.fillRect(r, backColor_); break;
    default:
      p.fillRect(r, backColor_);
      p.fillRect(r, QBrush(Contrast(backColor_), HatchOf(pattern_)));
      break;
  }
}

void TImageView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  if (transition_) {
    PaintTransitionFrame(p);
    return;
  }
  if (PaintScene(p, event->rect())) emit painted();
}

bool TImageView::PaintScene(QPainter& p, const QRect& area) {
  QRect dest;
  TRenderGeometry g;
  const bool visible = VisibleGeometry(dest, g);
  // Background around the image, and under it when the image has transparency.
  if (!visible || image_->hasAlpha) {
    DrawBackground(p, area);
  } else {
    // Only the strips outside dest are filled, because the opaque image covers the rest.
    const QRegion around = QRegion(area) - QRegion(dest);
    for (const QRect& r : around) DrawBackground(p, r);
  }
  if (!visible) {
    DrawMessage(p, false);
    return false;
  }

  // The filtered picture is used only if it was made from this image for this geometry and filter;
  // otherwise the nearest-neighbour picture is rebuilt when stale and shown in the meantime.
  const QImage* picture = nullptr;
  if (filter_ != TZoomFilter::None && filteredSource_ == image_.get() && filteredGeometry_ == g &&
      filteredKind_ == filter_ && !filtered_.isNull()) {
    picture = &filtered_;
  } else {
    if (fastSource_ != image_.get() || !(fastGeometry_ == g) || fast_.isNull()) {
      fast_ = RenderNearest(image_->image, g);
      fastGeometry_ = g;
      fastSource_ = image_.get();
    }
    picture = &fast_;
    // A job is scheduled unless one is already pending for this exact geometry, so repeated paints
    // do not restart it.
    if (filter_ != TZoomFilter::None && !(filterPending_ && pendingGeometry_ == g)) ScheduleFiltered();
  }
  if (!picture->isNull()) p.drawImage(dest.topLeft(), *picture);
  DrawSelection(p);
  DrawMessage(p, true);
  return true;
}

// ---- Transitions ---------------------------------------------------------------------

QImage TImageView::RenderFrame() {
  // At least 1x1, so that a view of zero size still yields a frame.
  QImage frame(ViewSize().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  QPainter p(&frame);
  PaintScene(p, frame.rect());
  return frame;
}

void TImageView::CaptureTransitionStart() {
  FinishTransition();
  transitionStart_ = RenderFrame();
}

// CaptureTransitionStart must come first, and its frame is used only once. Nothing animates and
// false is returned when the style is None, the duration is not positive, nothing was captured,
// the view was resized since, or it is hidden.
bool TImageView::RunTransition(TTransition style, int durationMs, uint32_t seed) {
  FinishTransition();
  QImage from = std::move(transitionStart_);
  transitionStart_ = QImage();
  if (style == TTransition::None || durationMs <= 0 || from.isNull() || from.size() != ViewSize() || !isVisible())
    return false;
  auto run = std::make_unique<TTransitionRun>();
  run->from = std::move(from);
  run->to = RenderFrame();
  run->frame = QImage(run->to.size(), QImage::Format_RGB32);
  run->style = style;
  if (style == TTransition::RandomPoints || style == TTransition::RandomBoxes) run->noise = TTransitionNoise(run->to.size(), seed);
  run->durationMs = durationMs;
  run->ticks.setStartValue(0.0);
  run->ticks.setEndValue(1.0);
  run->ticks.setDuration(durationMs);
  connect(&run->ticks, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
  // Queued, because FinishTransition destroys the run that owns this animation.
  connect(&run->ticks, &QVariantAnimation::finished, this, &TImageView::FinishTransition, Qt::QueuedConnection);
  transition_ = std::move(run);
  // The application-wide filter lets a key pressed anywhere cut the transition short;
  // FinishTransition and the destructor remove it.
  qApp->installEventFilter(this);  // any key ends it
  transition_->clock.start();
  transition_->ticks.start();
  viewport()->update();
  return true;
}

void TImageView::FinishTransition() {
  if (!transition_) return;
  qApp->removeEventFilter(this);
  transition_->ticks.stop();
  transition_.reset();
  viewport()->update();
  emit transitionFinished();
}

TTransition TImageView::TransitionStyle() const { return transition_ ? transition_->style : TTransition::None; }

void TImageView::PaintTransitionFrame(QPainter& p) {
  TTransitionRun& run = *transition_;
  // Progress comes from the elapsed time, clamped to 1, not from the animation's value: 250 ms of
  // a 1000 ms run gives t = 0.25.
  const double t = std::min(1.0, static_cast<double>(run.clock.nsecsElapsed()) / 1e6 / run.durationMs);
  ComposeTransition(run.frame, run.from, run.to, run.style, t, run.noise);
  p.drawImage(QPoint(0, 0), run.frame);
  emit transitionFramePainted(t);
}

bool TImageView::eventFilter(QObject* watched, QEvent* event) {
  if (transition_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride))
    FinishTransition();
  return QAbstractScrollArea::eventFilter(watched, event);
}

void TImageView::SetCursorHidden(bool hidden) {
  if (hidden == cursorHidden_) return;
  cursorHidden_ = hidden;
  UpdateCursor();
}

void TImageView::SetMessage(const QString& text) {
  if (text == message_) return;
  message_ = text;
  viewport()->update();
}

void TImageView::DrawMessage(QPainter& p, bool overImage) {
  if (message_.isEmpty()) return;
  // The text is inset 12 pixels at the sides and 8 at top and bottom. Over an image it sits in a
  // darkened band at the top; otherwise it is centred, in black or white against the background.
  const QRect area = viewport()->rect().adjusted(12, 8, -12, -8);
  const int flags = Qt::TextWordWrap | Qt::AlignHCenter | (overImage ? Qt::AlignTop : Qt::AlignVCenter);
  if (overImage) {
    const QRect text = p.fontMetrics().boundingRect(area, flags, message_);
    p.fillRect(QRect(0, 0, viewport()->width(), text.bottom() + 8), QColor(0, 0, 0, 170));
    p.setPen(Qt::white);
  } else {
    p.setPen(backColor_.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black));
  }
  p.drawText(area, flags, message_);
}

// Cancels any running job and arms the timer; with delayFilter_ set the job waits 150 ms, so a
// burst of zoom or scroll steps is rendered once.
void TImageView::ScheduleFiltered() {
  QRect dest;
  TRenderGeometry g;
  if (!VisibleGeometry(dest, g)) return;
  if (filterCancel_) filterCancel_->store(true);
  pendingGeometry_ = g;
  filterPending_ = true;
  filterTimer_.start(delayFilter_ ? 150 : 0);
}

void TImageView::StartFiltered() {
  QRect dest;
  TRenderGeometry g;
  // The view may have moved while the timer ran; the request is then dropped, and the repaint lets
  // PaintScene schedule one for the current geometry.
  if (!VisibleGeometry(dest, g) || !(g == pendingGeometry_)) {
    filterPending_ = false;
    viewport()->update();
    return;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  filterCancel_ = cancel;
  std::shared_ptr<const TDisplayImage> source = image_;
  const TZoomFilter kind = filter_;
  QPointer<TImageView> self(this);
  // The job holds the image through a shared pointer and the view through a QPointer, so it can
  // tell afterwards whether the view still exists.
  FilterPool().start([self, source, g, kind, cancel] {
    LowerThisThreadPriority();
    if (cancel->load()) return;
    QImage result = RenderFiltered(source->image, g, kind, cancel.get());
    if (cancel->load() || result.isNull()) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, source, g, kind, cancel, result] {
          // Applied on the view's thread only if the view still exists, this job was not cancelled
          // and the same image is still shown; otherwise the result is discarded.
          if (!self || cancel->load() || self->image_ != source) return;
          self->filtered_ = result;
          self->filteredGeometry_ = g;
          self->filteredSource_ = source.get();
          self->filteredKind_ = kind;
          self->filterPending_ = false;
          self->viewport()->update();
        },
        Qt::QueuedConnection);
  });
}

void TImageView::DrawSelection(QPainter& p) {
  if (selection_.isEmpty() && drawing_.isEmpty()) return;
  const double s = zoom_ / 100;
  const QPointF o = ViewportOrigin();
  QTransform t;
  t.translate(o.x(), o.y());
  t.scale(s, s);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // An odd-even fill of the viewport rectangle together with the selection darkens only what lies
  // outside the selection.
  if (!selection_.isEmpty()) {
    QPainterPath outside;
    outside.addRect(QRectF(QPointF(0, 0), QSizeF(ViewSize())));
    outside.addPath(t.map(selection_));
    outside.setFillRule(Qt::OddEvenFill);
    p.fillPath(outside, QColor(0, 0, 0, 90));
    // A white solid line under a black dashed one keeps the outline visible on both light and dark
    // pixels.
    p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
    p.drawPath(t.map(selection_));
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.drawPath(t.map(selection_));
  }
  if (!drawing_.isEmpty()) {
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.drawPolyline(t.map(drawing_));
  }
  p.restore();
}

void TImageView::resizeEvent(QResizeEvent* e) {
  FinishTransition();
  QAbstractScrollArea::resizeEvent(e);
  ApplyAutoModes();
  ClampView();
  Changed();
}

void TImageView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  // This compares all held buttons, so only the middle button pressed alone emits the signal.
  if (e->buttons() == Qt::MiddleButton) {
    emit middleButtonPressed();
    return;
  }
  if (e->button() != Qt::LeftButton || !HasImage()) return;
  pressPos_ = e->position().toPoint();
  pressViewX_ = viewX_;
  pressViewY_ = viewY_;
  // Points are kept in image coordinates, so the selection follows later zooming and scrolling.
  const QPointF ip = ToImage(e->position());
  switch (EffectiveTool()) {
    case TMouseTool::Scroll:
      dragging_ = true;
      viewport()->setCursor(Qt::ClosedHandCursor);
      break;
    case TMouseTool::Rectangle:
    case TMouseTool::Ellipse:
    case TMouseTool::Lasso:
      dragging_ = true;
      selection_ = QPainterPath();
      drawing_ = QPolygonF{ip};
      break;
    case TMouseTool::Polygon:
      if (drawing_.isEmpty()) selection_ = QPainterPath();
      drawing_ << ip;
      // The last point follows the mouse as the rubber line. The first click adds it; each later
      // click fixes the current end and adds a new one.
      if (drawing_.size() == 1) drawing_ << ip;  // the rubber line's end
      viewport()->update();
      break;
    case TMouseTool::MagicWand: MagicWandAt(ip.toPoint()); break;
  }
}

void TImageView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF ip = ToImage(e->position());
  const TMouseTool tool = EffectiveTool();
  if (tool == TMouseTool::Polygon && !drawing_.isEmpty()) {
    drawing_.last() = ip;
    viewport()->update();
    return;
  }
  if (!dragging_) return;
  switch (tool) {
    case TMouseTool::Scroll: {
      const QPoint d = e->position().toPoint() - pressPos_;
      // The offset moves opposite to the mouse, measured from where it was at the press.
      SetViewXY(pressViewX_ - d.x(), pressViewY_ - d.y());
      break;
    }
    case TMouseTool::Rectangle:
    case TMouseTool::Ellipse: {
      const QRectF r = QRectF(drawing_.first(), ip).normalized();
      // Only the anchor stays in drawing_, so no polyline is drawn; the outline comes from
      // selection_.
      drawing_.resize(1);
      QPainterPath path;
      if (tool == TMouseTool::Rectangle)
        path.addRect(r);
      else
        path.addEllipse(r);
      selection_ = path;
      shape_ = TSelectionShape{tool, r, {}, {}};
      viewport()->update();
      break;
    }
    case TMouseTool::Lasso:
      drawing_ << ip;
      viewport()->update();
      break;
    default: break;
  }
}

void TImageView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  switch (EffectiveTool()) {
    case TMouseTool::Scroll: UpdateCursor(); break;
    case TMouseTool::Rectangle:
    case TMouseTool::Ellipse:
      drawing_.clear();
      // A click without a drag, giving a box less than one image pixel wide or high, clears the
      // selection.
      if (selection_.boundingRect().width() < 1 || selection_.boundingRect().height() < 1) selection_ = QPainterPath();
      viewport()->update();
      break;
    case TMouseTool::Lasso:
      if (drawing_.size() >= 3) {
        QPainterPath path;
        path.addPolygon(drawing_);
        path.closeSubpath();
        selection_ = path;
        shape_ = TSelectionShape{TMouseTool::Lasso, {}, drawing_, {}};
      }
      drawing_.clear();
      viewport()->update();
      break;
    default: break;
  }
}

void TImageView::mouseDoubleClickEvent(QMouseEvent* e) {
  // Needs at least three points, the last being the rubber end, which is dropped before closing.
  // With fewer points the polygon stays open and a left double-click emits imageDoubleClicked.
  if (EffectiveTool() == TMouseTool::Polygon && drawing_.size() >= 3) {
    drawing_.removeLast();  // the rubber line's end
    QPainterPath path;
    path.addPolygon(drawing_);
    path.closeSubpath();
    selection_ = path;
    shape_ = TSelectionShape{TMouseTool::Polygon, {}, drawing_, {}};
    drawing_.clear();
    viewport()->update();
    return;
  }
  if (e->button() == Qt::LeftButton) emit imageDoubleClicked();
}

void TImageView::MagicWandAt(QPoint at) {
  const QImage& src = image_->image;
  if (!QRect(QPoint(0, 0), src.size()).contains(at)) return;
  const int w = src.width(), h = src.height();
  // Compares the first three bytes of each pixel, whose stride is 3 bytes for BGR888 and 4 bytes
  // for every other format.
  const int bpp = src.format() == QImage::Format_BGR888 ? 3 : 4;
  auto pixel = [&](int x, int y) { return src.constScanLine(y) + static_cast<size_t>(x) * bpp; };
  const uchar* seed = pixel(at.x(), at.y());
  const int sb = seed[0], sg = seed[1], sr = seed[2];
  constexpr int kTolerance = kMagicWandTolerance;
  auto similar = [&](int x, int y) {
    const uchar* p = pixel(x, y);
    return std::abs(p[0] - sb) <= kTolerance && std::abs(p[1] - sg) <= kTolerance && std::abs(p[2] - sr) <= kTolerance;
  };
  QImage mask(w, h, QImage::Format_MonoLSB);
  if (mask.isNull()) return;
  mask.fill(0);
  // One bit per pixel, least significant first: x = 10 is bit 2 of byte 1.
  auto marked = [&](int x, int y) { return (mask.constScanLine(y)[x >> 3] >> (x & 7)) & 1; };
  auto mark = [&](int x, int y) { mask.scanLine(y)[x >> 3] |= uchar(1 << (x & 7)); };
  // Scan-line flood fill.
  std::vector<QPoint> stack{at};
  while (!stack.empty()) {
    QPoint p = stack.back();
    stack.pop_back();
    int x = p.x();
    const int y = p.y();
    // Each popped seed extends left to the start of its similar run, then marks rightwards,
    // pushing one seed for each run of similar unmarked pixels above and below.
    if (marked(x, y) || !similar(x, y)) continue;
    while (x > 0 && !marked(x - 1, y) && similar(x - 1, y)) --x;
    bool up = false, down = false;
    for (; x < w && !marked(x, y) && similar(x, y); ++x) {
      mark(x, y);
      if (y > 0) {
        const bool s = !marked(x, y - 1) && similar(x, y - 1);
        if (s && !up) stack.emplace_back(x, y - 1);
        up = s;
      }
      if (y + 1 < h) {
        const bool s = !marked(x, y + 1) && similar(x, y + 1);
        if (s && !down) stack.emplace_back(x, y + 1);
        down = s;
      }
    }
  }
  // Marked pixels are index 1, black, which become the set bits and so the region.
  mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  QPainterPath path;
  path.addRegion(QRegion(QBitmap::fromImage(mask)));
  selection_ = path.simplified();
  shape_ = TSelectionShape{TMouseTool::MagicWand, {}, {}, at};
  viewport()->update();
}

void TImageView::wheelEvent(QWheelEvent* e) {
  e->accept();
  const int delta = e->angleDelta().y();
  if (delta == 0) return;
  if (wheelZoom_) {
    // Each event multiplies or divides the zoom by 1 + step/100: a step of 25 takes 100% to 125%
    // in, or to 80% out. The auto modes are turned off so they do not undo this.
    const double factor = 1 + wheelStep_ / 100.0;
    SetAutoFit(false);
    SetAutoShrink(false);
    SetZoom(delta > 0 ? zoom_ * factor : zoom_ / factor);
    emit zoomChangedByView(zoom_);
    return;
  }
  // With wheel zoom off, the turn is passed on with its modifiers and buttons.
  emit wheelTurned(delta, e->modifiers(), e->buttons());
}

void TImageView::enterEvent(QEnterEvent* e) {
  QAbstractScrollArea::enterEvent(e);
  emit mouseEntered();
}

}  // namespace px::platform
