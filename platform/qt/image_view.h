#pragma once
// The image view: draws one image zoomed and scrolled over a background, with the zoom
// modes of the viewer, resampling filters (the filtered picture follows the fast one),
// mouse tools with selection shapes, and a navigator that shows where the view is.

#include <atomic>
#include <memory>

#include <QAbstractScrollArea>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include "platform/qt/display_image.h"
#include "platform/qt/resample.h"
#include "platform/qt/transitions.h"
#include "shell/settings_tables.h"

namespace px::platform {

enum class TMouseTool { Scroll, Rectangle, Polygon, Ellipse, Lasso, MagicWand };

// The selection as the tool drew it, so edits can rebuild the exact shape: `box` for the
// rectangle and the ellipse, `points` for the polygon and the lasso, `seed` for the wand.
struct TSelectionShape {
  TMouseTool tool = TMouseTool::Scroll;  // Scroll: no selection
  QRectF box;
  QPolygonF points;
  QPoint seed;
};
constexpr int kMagicWandTolerance = 32;

class TImageView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TImageView(QWidget* parent = nullptr);
  ~TImageView() override;

  // The shown image; nullptr or an empty image blanks the view.
  void SetImage(std::shared_ptr<const TDisplayImage> image);
  const std::shared_ptr<const TDisplayImage>& Image() const { return image_; }
  bool HasImage() const { return image_ && !image_->IsEmpty(); }
  int ImageWidth() const { return HasImage() ? image_->Width() : 0; }
  int ImageHeight() const { return HasImage() ? image_->Height() : 0; }
  void Blank() { SetImage(nullptr); }
  // An edited version of the shown image: zoom and scroll stay, and so does the selection
  // when the size did not change.
  void ReplaceImage(std::shared_ptr<const TDisplayImage> image);
  // A text over the view: in the middle when there is no image (why it is not shown), as
  // a band along the top over an image (that it is incomplete). Empty removes it.
  void SetMessage(const QString& text);
  const QString& Message() const { return message_; }

  // Zoom in percent. SetZoom keeps the auto modes as they are; they win at the next fit.
  double Zoom() const { return zoom_; }
  void SetZoom(double percent);
  void SetAutoFit(bool on);
  void SetAutoShrink(bool on);
  bool AutoFit() const { return autoFit_; }
  bool AutoShrink() const { return autoShrink_; }
  void FitToWidth();
  void FitToHeight();
  void SetCenter(bool on);
  bool Center() const { return center_; }

  // Scroll offsets in zoomed pixels, clamped to the image.
  int ViewX() const { return viewX_; }
  int ViewY() const { return viewY_; }
  void SetViewXY(int x, int y);
  QSize ViewSize() const { return viewport()->size(); }

  void SetBackgroundPattern(shell::TBackgroundPattern pattern);
  shell::TBackgroundPattern BackgroundPattern() const { return pattern_; }
  void SetBackgroundColor(QColor c);
  QColor BackgroundColor() const { return backColor_; }
  void SetGradientEndColor(QColor c);
  void SetZoomFilter(TZoomFilter f);
  TZoomFilter ZoomFilter() const { return filter_; }
  void SetDelayZoomFilter(bool on) { delayFilter_ = on; }
  bool DelayZoomFilter() const { return delayFilter_; }

  void SetMouseTool(TMouseTool tool);
  TMouseTool MouseTool() const { return tool_; }
  // Ctrl held: the scroll tool stands in for the chosen one.
  void SetTemporaryScroll(bool on);
  bool TemporaryScroll() const { return temporaryScroll_; }
  void ClearSelection();
  bool HasSelection() const { return !selection_.isEmpty(); }
  QPainterPath Selection() const { return selection_; }  // image coordinates
  TSelectionShape SelectionShape() const { return HasSelection() ? shape_ : TSelectionShape{}; }
  // Selects as the tools would.
  void SetSelectionShape(const TSelectionShape& shape);

  // Wheel: false = report turns through wheelTurned; true = the view zooms by itself.
  void SetWheelZoom(bool on) { wheelZoom_ = on; }
  bool WheelZoom() const { return wheelZoom_; }
  void SetWheelStep(int step) { wheelStep_ = step; }

  void SuspendPainting() { ++suspended_; }
  void ResumePainting();
  bool PaintingSuspended() const { return suspended_ > 0; }

  // Transitions. CaptureTransitionStart keeps what is on screen now; RunTransition then
  // animates from it to what the view shows after the change, one frame per tick of the
  // animation clock, and returns false when nothing runs (no start frame, style None,
  // no time). Any key, a new capture, a resize or FinishTransition ends it at once.
  void CaptureTransitionStart();
  bool RunTransition(TTransition style, int durationMs, uint32_t seed);
  void FinishTransition();
  bool TransitionRunning() const { return static_cast<bool>(transition_); }
  TTransition TransitionStyle() const;  // None when no transition runs
  // The view as painted without a transition.
  QImage RenderFrame();

  // Hides the mouse pointer over the view (full-screen slideshow) until shown again.
  void SetCursorHidden(bool hidden);

  // Where the image lies in the viewport (may extend beyond it).
  QRectF ImageRectInViewport() const;
  // True once the picture for the current geometry is on screen with the chosen filter.
  bool FilteredPictureReady() const;

 signals:
  void zoomChangedByView(double percent);  // the view's own wheel zoom
  void viewChanged();                      // image, zoom or scroll changed
  void painted();                          // a paint with an image finished
  void wheelTurned(int delta, Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
  void imageDoubleClicked();
  void middleButtonPressed();
  void mouseEntered();
  void transitionFinished();  // a transition that RunTransition started is over
  void transitionFramePainted(double progress);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void scrollContentsBy(int, int) override {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TFilteredJob;
  struct TTransitionRun;
  bool PaintScene(QPainter& p, const QRect& area);  // false when there is no image
  void PaintTransitionFrame(QPainter& p);
  void Changed();
  void ApplyAutoModes();
  void ClampView();
  QPointF ViewportOrigin() const;  // viewport position of image pixel (0, 0)
  QPointF ToImage(QPointF viewportPos) const;
  QPointF ToViewport(QPointF imagePos) const;
  bool VisibleGeometry(QRect& dest, TRenderGeometry& g) const;
  void DrawBackground(QPainter& p, const QRect& r);
  void DrawSelection(QPainter& p);
  void DrawMessage(QPainter& p, bool overImage);
  void ScheduleFiltered();
  void StartFiltered();
  void MagicWandAt(QPoint imagePos);
  TMouseTool EffectiveTool() const { return temporaryScroll_ ? TMouseTool::Scroll : tool_; }
  void UpdateCursor();

  std::shared_ptr<const TDisplayImage> image_;
  QString message_;
  double zoom_ = 100;
  bool autoFit_ = false, autoShrink_ = false, center_ = true;
  int viewX_ = 0, viewY_ = 0;
  shell::TBackgroundPattern pattern_ = shell::TBackgroundPattern::Solid;
  QColor backColor_{Qt::black}, gradientColor_{Qt::white};
  TZoomFilter filter_ = TZoomFilter::None;
  bool delayFilter_ = false;
  TMouseTool tool_ = TMouseTool::Scroll;
  bool temporaryScroll_ = false;
  bool wheelZoom_ = false;
  int wheelStep_ = 15;
  int suspended_ = 0;
  bool cursorHidden_ = false;

  QImage transitionStart_;
  std::unique_ptr<TTransitionRun> transition_;

  // Rendered pictures for the current geometry.
  QImage fast_, filtered_;
  TRenderGeometry fastGeometry_, filteredGeometry_;
  const TDisplayImage* fastSource_ = nullptr;
  const TDisplayImage* filteredSource_ = nullptr;
  TZoomFilter filteredKind_ = TZoomFilter::None;
  QTimer filterTimer_;
  std::shared_ptr<std::atomic<bool>> filterCancel_;
  TRenderGeometry pendingGeometry_;
  bool filterPending_ = false;

  // Mouse interaction.
  bool dragging_ = false;
  QPoint pressPos_;
  int pressViewX_ = 0, pressViewY_ = 0;
  QPolygonF drawing_;
  QPainterPath selection_;
  TSelectionShape shape_;
};

}  // namespace px::platform
