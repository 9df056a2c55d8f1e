/*
 * Dialog that previews and applies one of a fixed set of image effects. Each effect page is built
 * from a static table that lists its parameters and a factory turning the control values into an
 * edit command. `Prepare` sets the picture, the mask and the background, and picks the pages to
 * list. Every control change restarts a short timer. When it fires, a thread-pool worker applies
 * the command to a reduced copy of the picture and posts the result back. The reduced copy is
 * cached per pane size, and a generation counter discards outdated results. OK runs the full-size
 * command through the `apply_` callback, with a progress bar and a cancel flag.
 */
#include "viewer/effects_dialog.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include "editing/effects.h"
#include "editing/fourier.h"
#include "editing/geometry.h"
#include "editing/resample.h"
#include "platform/qt/display_image.h"
#include "viewer/viewer_editing.h"

namespace px::viewer {

using editing::TEditCommand;
using editing::TEditContext;
using editing::TEditStatus;
using editing::TRedoRule;

namespace {

// Each kind selects the control a parameter gets: an integer spin box, a real spin box, a check
// box, a combo box, or a 7 x 7 grid of weights.
enum class TKind { Int, Real, Check, Choice, Kernel };

// `decimals` is used only by Real parameters. `min`, `max` and `def` are rounded with `I` for
// integer, choice and kernel controls.
struct TParamSpec {
  const char* key;      // language key of the label
  const char* english;  // label (and, for choices, "label|item|item...")
  TKind kind;
  double min = 0, max = 0, def = 0;
  int decimals = 0;
  bool geometric = false;  // a length in pixels: scaled down with the preview
};

using TValues = std::vector<double>;
using TMake = TEditCommand (*)(const TValues& v, TRGB background);

// `std::lround` rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int I(double v) { return static_cast<int>(std::lround(v)); }

// Wraps the caption, the redo rule (Keep unless given) and the function into an edit command.
TEditCommand Page(const char* caption, std::function<TEditStatus(TPxBitmap&, const TEditContext&)> run,
                  TRedoRule rule = TRedoRule::Keep) {
  return TEditCommand{caption, rule, std::move(run)};
}

// The grid always has 7 x 7 cells; 3 x 3 and 5 x 5 kernels use its centred block.
constexpr int kKernelSide = 7;

}  // namespace

// `make` receives the values in the order of `params`, followed by the 49 grid weights that
// `Values` appends. `usesSelection` decides whether the mask reaches the edit.
struct TEffectPageSpec {
  int bit;
  const char* key;      // language key of the page's name
  const char* english;  // the page's name, also its undo caption
  bool usesSelection;
  std::vector<TParamSpec> params;
  TMake make;
};

namespace {

const std::vector<TEffectPageSpec>& PageSpecs() {
  using K = TKind;
  // The table is a function-local static, so the `spec` pointers held by the pages stay valid for
  // the whole run.
  static const std::vector<TEffectPageSpec> specs = {
      {epContrast, "Effects_Page_Contrast", "Contrast", true,
       {{"Effects_Contrast", "Contrast", K::Int, -100, 100, 0}, {"Effects_Brightness", "Brightness", K::Int, -100, 100, 0}},
       [](const TValues& v, TRGB) {
         // The values are captured by value, so the command can run on a worker without reading
         // the controls again.
         return Page("Contrast", [c = I(v[0]), b = I(v[1])](TPxBitmap& p, const TEditContext& x) {
           return editing::ContrastBrightness(p, c, b, x);
         });
       }},
      {epHsv, "Effects_Page_HSV", "HSV", true,
       {{"Effects_Hue", "Hue", K::Int, -180, 180, 0},
        {"Effects_Saturation", "Saturation", K::Int, -100, 100, 0},
        {"Effects_Value", "Value", K::Int, -100, 100, 0}},
       [](const TValues& v, TRGB) {
         return Page("HSV", [h = I(v[0]), s = I(v[1]), l = I(v[2])](TPxBitmap& p, const TEditContext& x) {
           return editing::AdjustHsv(p, h, s, l, x);
         });
       }},
      {epHsl, "Effects_Page_HSL", "HSL", true,
       {{"Effects_Hue", "Hue", K::Int, -180, 180, 0},
        {"Effects_Saturation", "Saturation", K::Int, -100, 100, 0},
        {"Effects_Lightness", "Lightness", K::Int, -100, 100, 0}},
       [](const TValues& v, TRGB) {
         return Page("HSL", [h = I(v[0]), s = I(v[1]), l = I(v[2])](TPxBitmap& p, const TEditContext& x) {
           return editing::AdjustHsl(p, h, s, l, x);
         });
       }},
      {epRgb, "Effects_Page_RGB", "RGB", true,
       {{"Effects_Red", "Red", K::Int, -255, 255, 0},
        {"Effects_Green", "Green", K::Int, -255, 255, 0},
        {"Effects_Blue", "Blue", K::Int, -255, 255, 0}},
       [](const TValues& v, TRGB) {
         return Page("RGB", [r = I(v[0]), g = I(v[1]), b = I(v[2])](TPxBitmap& p, const TEditContext& x) {
           return editing::AdjustRgb(p, r, g, b, x);
         });
       }},
      {epUserFilter, "Effects_Page_UserFilter", "User filter", true,
       {{"Effects_KernelSize", "Size|3 x 3|5 x 5|7 x 7", K::Choice, 0, 2, 0},
        {"Effects_Divisor", "Divisor", K::Int, -1000, 1000, 1},
        {"Effects_Bias", "Bias", K::Int, -255, 255, 0},
        {"Effects_Kernel", "Kernel", K::Kernel, -100, 100, 0}},
       [](const TValues& v, TRGB) {
         editing::TConvolutionKernel k;
         // Choice index 0, 1 or 2 gives a side of 3, 5 or 7.
         k.size = 3 + 2 * I(v[0]);
         k.divisor = I(v[1]);
         k.bias = I(v[2]);
         // The grid widget itself yields no value, so the weights start at v[3]. For a 5 x 5
         // kernel the skip is 1, so weight (0,0) comes from v[3 + 1*7 + 1] = v[11].
         const int skip = (kKernelSide - k.size) / 2;
         for (int y = 0; y < k.size; ++y)
           for (int x = 0; x < k.size; ++x) k.weights.push_back(I(v[3 + (y + skip) * kKernelSide + x + skip]));
         return Page("User filter",
                     [k](TPxBitmap& p, const TEditContext& x) { return editing::ApplyKernel(p, k, x); });
       }},
      {epEqualization, "Effects_Page_Equalization", "Equalization", true,
       {{"Effects_InBlack", "Input black", K::Int, 0, 255, 0},
        {"Effects_InWhite", "Input white", K::Int, 0, 255, 255},
        {"Effects_Midtones", "Midtones", K::Real, 0.1, 10, 1, 2},
        {"Effects_OutBlack", "Output black", K::Int, 0, 255, 0},
        {"Effects_OutWhite", "Output white", K::Int, 0, 255, 255}},
       [](const TValues& v, TRGB) {
         // Midtones stays a real number; the four ends are rounded to integers.
         const editing::TLevels l{I(v[0]), I(v[1]), v[2], I(v[3]), I(v[4])};
         return Page("Equalization", [l](TPxBitmap& p, const TEditContext& x) { return editing::Levels(p, l, x); });
       }},
      {epBumpMap, "Effects_Page_BumpMap", "Bump map", true,
       {{"Effects_Azimuth", "Light direction", K::Int, 0, 360, 135},
        {"Effects_Elevation", "Light height", K::Int, 1, 90, 45},
        {"Effects_Depth", "Depth", K::Real, 0.1, 20, 2, 1}},
       [](const TValues& v, TRGB) {
         return Page("Bump map", [a = v[0], e = v[1], d = v[2]](TPxBitmap& p, const TEditContext& x) {
           return editing::BumpMap(p, a, e, d, x);
         });
       }},
      {epLens, "Effects_Page_Lens", "Lens", true,
       {{"Effects_CentreX", "Centre, across (per cent)", K::Int, 0, 100, 50},
        {"Effects_CentreY", "Centre, down (per cent)", K::Int, 0, 100, 50},
        {"Effects_Radius", "Radius (per cent)", K::Int, 1, 100, 50},
        {"Effects_Refraction", "Refraction", K::Real, 1, 5, 1.7, 2}},
       [](const TValues& v, TRGB) {
         // Relative to the picture, so the preview and the whole picture agree.
         return Page("Lens", [cx = v[0], cy = v[1], r = v[2], n = v[3]](TPxBitmap& p, const TEditContext& x) {
           // The radius is a share of half the shorter side. For a 400x200 picture, half is 100,
           // so 50 per cent gives a radius of 50 px, centred at (200,100) when both centre values
           // are 50.
           const double half = std::min(p.Width(), p.Height()) / 2.0;
           return editing::Lens(p, cx * p.Width() / 100, cy * p.Height() / 100, std::max(1.0, r * half / 100), n, x);
         });
       }},
      {epWave, "Effects_Page_Wave", "Wave", true,
       {{"Effects_Amplitude", "Amplitude (pixels)", K::Real, 0, 500, 10, 1, true},
        {"Effects_Wavelength", "Wavelength (pixels)", K::Real, 2, 5000, 60, 1, true},
        {"Effects_Phase", "Phase (degrees)", K::Int, 0, 360, 0},
        {"Effects_Horizontal", "Rows move sideways", K::Check, 0, 1, 1},
        {"Effects_Vertical", "Columns move up and down", K::Check, 0, 1, 0}},
       [](const TValues& v, TRGB) {
         // Wavelength is geometric and shrinks with the preview scale, so it is kept at 0.5 or
         // more.
         return Page("Wave", [a = v[0], l = std::max(v[1], 0.5), ph = v[2], h = v[3] != 0, ve = v[4] != 0](
                                 TPxBitmap& p, const TEditContext& x) { return editing::Wave(p, a, l, ph, h, ve, x); });
       }},
      {epMorph, "Effects_Page_Morph", "Morph filters", true,
       {{"Effects_MorphOperation", "Operation|Erode|Dilate|Open|Close", K::Choice, 0, 3, 0},
        {"Effects_MorphRadius", "Radius (pixels)", K::Real, 1, 50, 1, 0, true}},
       [](const TValues& v, TRGB) {
         // The combo index becomes the morphology value directly.
         const auto op = static_cast<editing::TMorphology>(I(v[0]));
         // A geometric radius scaled down for the preview can round to 0, so it is raised to 1.
         return Page("Morph filters", [op, r = std::max(1, I(v[1]))](TPxBitmap& p, const TEditContext& x) {
           return editing::Morphology(p, op, r, x);
         });
       }},
      {epRotate, "Effects_Page_Rotate", "Rotate", false,
       {{"Effects_Angle", "Angle (degrees, counter-clockwise)", K::Real, -360, 360, 0, 1}},
       [](const TValues& v, TRGB background) {
         return Page("Rotate", [a = v[0], background](TPxBitmap& p, const TEditContext& x) {
           // Rotate always turns the whole picture: the copied context has no mask, whatever the
           // caller passes.
           TEditContext whole = x;
           whole.mask = nullptr;
           return editing::Rotate(p, a, background, false, whole);
         });
       }},
      {epFft, "Effects_Page_FFT", "FFT", true,
       {{"Effects_FftFilter", "Filter|Low pass|High pass|Band pass|Band stop", K::Choice, 0, 3, 0},
        {"Effects_Cutoff", "Cut-off (share of the highest frequency)", K::Real, 0, 1, 0.25, 2},
        {"Effects_Cutoff2", "Upper cut-off (band filters)", K::Real, 0, 1, 0.5, 2},
        {"Effects_Order", "Order (0: hard cut)", K::Int, 0, 10, 2}},
       [](const TValues& v, TRGB) {
         // The kind comes from the combo index; both cut-offs are shares of the highest frequency.
         const editing::TFrequencyFilter f{static_cast<editing::TFrequencyFilterKind>(I(v[0])), v[1], v[2], I(v[3])};
         return Page("FFT", [f](TPxBitmap& p, const TEditContext& x) { return editing::FrequencyFilter(p, f, x); });
       }},
      {epGamma, "Effects_Page_Gamma", "Gamma Correction", true,
       {{"Effects_Gamma", "Gamma", K::Real, 0.1, 10, 1, 2}},
       [](const TValues& v, TRGB) {
         return Page("Gamma Correction", [g = v[0]](TPxBitmap& p, const TEditContext& x) { return editing::Gamma(p, g, x); });
       }},
      {epSharpen, "Effects_Page_Sharpen", "Sharpen", true,
       {{"Effects_Amount", "Amount (per cent)", K::Int, 0, 500, 100},
        {"Effects_SharpenRadius", "Radius (pixels)", K::Real, 0.1, 50, 1, 1, true},
        {"Effects_Threshold", "Threshold", K::Int, 0, 255, 0}},
       [](const TValues& v, TRGB) {
         // The radius is scaled for the preview; amount and threshold are not.
         return Page("Sharpen", [a = v[0], r = v[1], t = I(v[2])](TPxBitmap& p, const TEditContext& x) {
           return editing::UnsharpMask(p, a, r, t, x);
         });
       }},
  };
  return specs;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A picture the preview panes can show, independent of the bitmap it came from.
QImage ToImage(TPxBitmap&& bitmap) {
  // Without a display image the result is an empty `QImage`. Otherwise the image is copied out of
  // the display image.
  const auto shown = platform::MakeDisplayImage(std::move(bitmap), true);
  return shown ? shown->image.copy() : QImage();
}

}  // namespace

// `controls` and `labels` run parallel to `spec->params`; `kernel` is filled only on the
// user-filter page.
struct TfmEffects::TPage {
  const TEffectPageSpec* spec = nullptr;
  QWidget* widget = nullptr;
  std::vector<QWidget*> controls;          // one per parameter (the kernel's is its grid)
  std::vector<QSpinBox*> kernel;           // 7 x 7 weights
  std::vector<QLabel*> labels;
};

// Caches one reduction of the picture for one pane size. It holds the reduced bitmap, the mask
// resampled to it, and the images for the original pane.
struct TfmEffects::TReduced {
  QSize box;
  double scale = 1;  // reduced / full
  TPxBitmap image;
  std::optional<editing::TSelectionMask> mask;
  QImage original, spectrum;
};

TfmEffects::TfmEffects(QWidget* parent, shell::TLanguages& languages) : QDialog(parent), languages_(languages) {
  setObjectName(QStringLiteral("TfmEffects"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  resize(820, 600);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("PageList"));
  list_->setMaximumWidth(180);
  stack_ = new QStackedWidget(this);
  stack_->setObjectName(QStringLiteral("Pages"));
  // With a Maximum vertical policy, the stack does not stretch beyond its page's height.
  stack_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  BuildPages();
  // The stack takes the height of the shown page, not of the tallest one.
  connect(stack_, &QStackedWidget::currentChanged, this, [this](int index) {
    // Ignored pages add nothing to the stack's size hint, so only the shown page decides it.
    for (int i = 0; i < stack_->count(); ++i)
      stack_->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == index ? QSizePolicy::Maximum : QSizePolicy::Ignored);
    stack_->updateGeometry();
  });
  // Emitting once applies the size policies to the page shown before any change.
  emit stack_->currentChanged(stack_->currentIndex());
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    // The list may show only some pages, so each item stores its page index in `Qt::UserRole`.
    stack_->setCurrentIndex(list_->item(row)->data(Qt::UserRole).toInt());
    SchedulePreview();
  });

  original_ = new QLabel(this);
  preview_ = new QLabel(this);
  original_->setObjectName(QStringLiteral("OriginalPane"));
  preview_->setObjectName(QStringLiteral("PreviewPane"));
  for (QLabel* pane : {original_, preview_}) {
    pane->setAlignment(Qt::AlignCenter);
    pane->setMinimumSize(200, 150);
    pane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pane->setFrameShape(QFrame::StyledPanel);
  }
  originalCaption_ = new QLabel(this);
  previewCaption_ = new QLabel(this);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("ProgressBar"));
  bar_->setRange(0, 100);
  bar_->setVisible(false);
  reset_ = new QPushButton(this);
  ok_ = new QPushButton(this);
  cancel_ = new QPushButton(this);
  reset_->setObjectName(QStringLiteral("btReset"));
  ok_->setObjectName(QStringLiteral("btOK"));
  cancel_->setObjectName(QStringLiteral("btCancel"));
  ok_->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(list_);
  top->addWidget(stack_, 1);
  auto* panes = new QGridLayout;
  panes->addWidget(originalCaption_, 0, 0);
  panes->addWidget(previewCaption_, 0, 1);
  panes->addWidget(original_, 1, 0);
  panes->addWidget(preview_, 1, 1);
  panes->setRowStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(reset_);
  buttons->addWidget(bar_, 1);
  buttons->addStretch(0);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(panes, 1);
  all->addLayout(buttons);

  previewTimer_.setSingleShot(true);
  // Each change restarts the 60 ms single-shot timer, so a run of quick changes starts only one
  // preview, after they stop.
  previewTimer_.setInterval(60);
  connect(&previewTimer_, &QTimer::timeout, this, &TfmEffects::StartPreview);
  connect(ok_, &QPushButton::clicked, this, &TfmEffects::OnOk);
  connect(cancel_, &QPushButton::clicked, this, &TfmEffects::reject);
  connect(reset_, &QPushButton::clicked, this, [this] {
    if (const TPage* page = Current()) {
      for (size_t i = 0; i < page->spec->params.size(); ++i) {
        const TParamSpec& p = page->spec->params[i];
        QWidget* c = page->controls[i];
        // The reset button sets each control back to its table default. The kernel grid goes back
        // to the identity kernel, which is 1 in the centre.
        if (auto* s = qobject_cast<QSpinBox*>(c)) s->setValue(I(p.def));
        if (auto* d = qobject_cast<QDoubleSpinBox*>(c)) d->setValue(p.def);
        if (auto* b = qobject_cast<QCheckBox*>(c)) b->setChecked(p.def != 0);
        if (auto* m = qobject_cast<QComboBox*>(c)) m->setCurrentIndex(I(p.def));
      }
      // The centre is index 49 / 2 = 24, which is row 3, column 3.
      for (size_t i = 0; i < page->kernel.size(); ++i) page->kernel[i]->setValue(i == page->kernel.size() / 2 ? 1 : 0);
    }
  });
}

TfmEffects::~TfmEffects() = default;

void TfmEffects::BuildPages() {
  // Pages are added in table order, so a stack index, a `pages_` index and a table index all name
  // the same page.
  for (const TEffectPageSpec& spec : PageSpecs()) {
    auto page = std::make_unique<TPage>();
    page->spec = &spec;
    page->widget = new QWidget(stack_);
    page->widget->setObjectName(QString::fromLatin1(spec.key));
    auto* form = new QFormLayout(page->widget);
    for (const TParamSpec& p : spec.params) {
      auto* label = new QLabel(page->widget);
      QWidget* control = nullptr;
      switch (p.kind) {
        case TKind::Int: {
          auto* s = new QSpinBox(page->widget);
          s->setRange(I(p.min), I(p.max));
          s->setValue(I(p.def));
          connect(s, &QSpinBox::valueChanged, this, &TfmEffects::SchedulePreview);
          control = s;
          break;
        }
        case TKind::Real: {
          auto* d = new QDoubleSpinBox(page->widget);
          d->setDecimals(p.decimals);
          d->setRange(p.min, p.max);
          // Two-decimal parameters step by 0.05, the others by 1.
          d->setSingleStep(p.decimals >= 2 ? 0.05 : 1);
          d->setValue(p.def);
          connect(d, &QDoubleSpinBox::valueChanged, this, &TfmEffects::SchedulePreview);
          control = d;
          break;
        }
        case TKind::Check: {
          auto* b = new QCheckBox(page->widget);
          b->setChecked(p.def != 0);
          connect(b, &QCheckBox::toggled, this, &TfmEffects::SchedulePreview);
          control = b;
          break;
        }
        case TKind::Choice: {
          auto* m = new QComboBox(page->widget);
          // The first `|`-separated part is the label, so "Size|3 x 3|5 x 5|7 x 7" yields three
          // items.
          const QStringList items = QString::fromLatin1(p.english).split(QLatin1Char('|')).mid(1);
          m->addItems(items);
          m->setCurrentIndex(I(p.def));
          connect(m, &QComboBox::currentIndexChanged, this, &TfmEffects::SchedulePreview);
          control = m;
          break;
        }
        case TKind::Kernel: {
          auto* grid = new QWidget(page->widget);
          auto* g = new QGridLayout(grid);
          g->setSpacing(2);
          for (int i = 0; i < kKernelSide * kKernelSide; ++i) {
            auto* s = new QSpinBox(grid);
            s->setRange(I(p.min), I(p.max));
            s->setValue(i == kKernelSide * kKernelSide / 2 ? 1 : 0);
            s->setButtonSymbols(QAbstractSpinBox::NoButtons);
            s->setAlignment(Qt::AlignRight);
            s->setMinimumWidth(44);
            connect(s, &QSpinBox::valueChanged, this, &TfmEffects::SchedulePreview);
            // Cell i sits at row i / 7, column i % 7; this row-major order is also the order in
            // which `Values` and `make` read the weights.
            g->addWidget(s, i / kKernelSide, i % kKernelSide);
            page->kernel.push_back(s);
          }
          control = grid;
          break;
        }
      }
      control->setObjectName(QString::fromLatin1(p.key));
      form->addRow(label, control);
      page->labels.push_back(label);
      page->controls.push_back(control);
    }
    // Cells outside the chosen kernel size take no part.
    if (!page->kernel.empty()) {
      // On the kernel page, the size combo is the first control.
      auto* size = qobject_cast<QComboBox*>(page->controls[0]);
      auto enable = [kernel = page->kernel](int index) {
        // Index 1 gives a side of 5 and a skip of 1, so only cells with x and y from 1 to 5 are
        // enabled.
        const int side = 3 + 2 * index, skip = (kKernelSide - side) / 2;
        for (int i = 0; i < kKernelSide * kKernelSide; ++i) {
          const int x = i % kKernelSide, y = i / kKernelSide;
          kernel[static_cast<size_t>(i)]->setEnabled(x >= skip && y >= skip && x < skip + side && y < skip + side);
        }
      };
      enable(0);
      connect(size, &QComboBox::currentIndexChanged, this, enable);
    }
    stack_->addWidget(page->widget);
    pages_.push_back(std::move(page));
  }
}

void TfmEffects::ApplyTexts() {
  auto text = [this](const char* key, const QString& english) {
    const std::string t = languages_.Text(key);
    // An empty translation falls back to the English text.
    return t.empty() ? english : Q(t);
  };
  setWindowTitle(text("Effects", QStringLiteral("Effects")));
  originalCaption_->setText(text("Effects_Original", QStringLiteral("Original")));
  previewCaption_->setText(text("Effects_Preview", QStringLiteral("Preview")));
  reset_->setText(text("Effects_Reset", QStringLiteral("&Reset")));
  ok_->setText(text("Effects_OK", QStringLiteral("OK")));
  cancel_->setText(text("Effects_Cancel", QStringLiteral("Cancel")));
  for (const auto& page : pages_) {
    for (size_t i = 0; i < page->spec->params.size(); ++i) {
      const TParamSpec& p = page->spec->params[i];
      const QStringList english = QString::fromLatin1(p.english).split(QLatin1Char('|'));
      // Labels and combo items are translated as one `|`-separated string. A missing part falls
      // back to the English part at the same position.
      const QStringList translated = text(p.key, QString::fromLatin1(p.english)).split(QLatin1Char('|'));
      page->labels[i]->setText(translated.value(0, english.value(0)));
      if (auto* m = qobject_cast<QComboBox*>(page->controls[i]))
        for (int k = 0; k < m->count(); ++k) m->setItemText(k, translated.value(k + 1, english.value(k + 1)));
      if (auto* b = qobject_cast<QCheckBox*>(page->controls[i])) {
        // A check box carries its own text, so its form label is left empty.
        b->setText(page->labels[i]->text());
        page->labels[i]->clear();
      }
    }
  }
}

void TfmEffects::Prepare(int pageBits, std::shared_ptr<const TPxBitmap> picture,
                         std::optional<editing::TSelectionMask> mask, TRGB background) {
  // Texts are applied again on each `Prepare`, so a language change shows the next time the dialog
  // opens.
  ApplyTexts();
  picture_ = std::move(picture);
  mask_ = std::move(mask);
  background_ = background;
  // A new picture makes the cached reduction and both panes outdated.
  reduced_.reset();
  original_->clear();
  preview_->clear();
  bar_->setVisible(false);
  list_->clear();
  for (size_t i = 0; i < pages_.size(); ++i) {
    const TEffectPageSpec& spec = *pages_[i]->spec;
    // Apart from `epAll`, only a page whose bit equals `pageBits` is listed.
    if (pageBits != epAll && spec.bit != pageBits) continue;
    auto* item = new QListWidgetItem(Q(languages_.Text(spec.key)).isEmpty() ? QString::fromLatin1(spec.english)
                                                                              : Q(languages_.Text(spec.key)));
    // The stored index points into `pages_`.
    item->setData(Qt::UserRole, static_cast<int>(i));
    list_->addItem(item);
  }
  // One page: the window is that page, without the list.
  list_->setVisible(list_->count() > 1);
  // With no matching page, the list stays empty and the stack keeps its current page.
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
    stack_->setCurrentIndex(list_->item(0)->data(Qt::UserRole).toInt());
    // With one page, the list is hidden and the title becomes that page's name.
    if (list_->count() == 1) setWindowTitle(list_->item(0)->text());
  }
  SchedulePreview();
}

const TfmEffects::TPage* TfmEffects::Current() const {
  const int index = stack_->currentIndex();
  // Returns null when the stack index lies outside `pages_`.
  return index >= 0 && index < static_cast<int>(pages_.size()) ? pages_[static_cast<size_t>(index)].get() : nullptr;
}

int TfmEffects::CurrentPageBit() const { return Current() ? Current()->spec->bit : 0; }

// Lists the English names of the listed pages, in list order.
QStringList TfmEffects::VisiblePages() const {
  QStringList names;
  for (int i = 0; i < list_->count(); ++i)
    names << QString::fromLatin1(pages_[static_cast<size_t>(list_->item(i)->data(Qt::UserRole).toInt())]->spec->english);
  return names;
}

// Finds a control by its object name, which is the parameter's key. Kernel cells cannot be set
// this way, and an unknown key returns false.
bool TfmEffects::SetValue(const char* key, double value) {
  const TPage* page = Current();
  if (!page) return false;
  for (QWidget* c : page->controls) {
    if (c->objectName() != QLatin1String(key)) continue;
    if (auto* s = qobject_cast<QSpinBox*>(c)) s->setValue(I(value));
    else if (auto* d = qobject_cast<QDoubleSpinBox*>(c)) d->setValue(value);
    else if (auto* b = qobject_cast<QCheckBox*>(c)) b->setChecked(value != 0);
    else if (auto* m = qobject_cast<QComboBox*>(c)) m->setCurrentIndex(I(value));
    return true;
  }
  return false;
}

std::vector<double> TfmEffects::Values(const TPage& page) const {
  std::vector<double> v;
  // The kernel grid is a plain widget and matches no cast, so the parameters come first and the 49
  // weights follow.
  for (QWidget* c : page.controls) {
    if (auto* s = qobject_cast<QSpinBox*>(c)) v.push_back(s->value());
    else if (auto* d = qobject_cast<QDoubleSpinBox*>(c)) v.push_back(d->value());
    else if (auto* b = qobject_cast<QCheckBox*>(c)) v.push_back(b->isChecked() ? 1 : 0);
    else if (auto* m = qobject_cast<QComboBox*>(c)) v.push_back(m->currentIndex());
  }
  for (QSpinBox* s : page.kernel) v.push_back(s->value());
  return v;
}

TEditCommand TfmEffects::CurrentCommand(double scale) const {
  const TPage* page = Current();
  if (!page) return {};
  std::vector<double> v = Values(*page);
  // Only geometric values scale. For example, a wave amplitude of 10 at scale 0.25 gives 2.5 in
  // the preview, while OK passes scale 1.
  for (size_t i = 0; i < page->spec->params.size() && i < v.size(); ++i)
    if (page->spec->params[i].geometric) v[i] *= scale;
  return page->spec->make(v, background_);
}

void TfmEffects::SchedulePreview() {
  // The counter marks the latest request; a result carrying an older number is not shown in the
  // preview pane.
  ++generation_;
  previewTimer_.start();
}

void TfmEffects::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (picture_) SchedulePreview();
}

void TfmEffects::StartPreview() {
  const TPage* page = Current();
  if (!picture_ || !page) return;
  const quint64 generation = generation_;
  // Each side of the box is held between 16 and 2048 pixels.
  const QSize box = preview_->contentsRect().size().boundedTo(QSize(2048, 2048)).expandedTo(QSize(16, 16));
  // The cached copy is reused only when it was made for the same box size.
  std::shared_ptr<const TReduced> reduced = reduced_ && reduced_->box == box ? reduced_ : nullptr;
  const bool fourier = page->spec->bit == epFft;
  // The scale is known before the reduced copy exists: it is the fit of the picture in the pane.
  int rw = 0, rh = 0;
  // The scale is the width ratio of the picture's fit in the box. For example, a 4000-wide picture
  // in a 1000-wide box gives rw 1000 and a scale of 0.25; a zero-width picture gives 1.
  editing::FitSize(picture_->Width(), picture_->Height(), box.width(), box.height(), rw, rh);
  const double scale = picture_->Width() > 0 ? static_cast<double>(rw) / picture_->Width() : 1;
  TEditCommand command = CurrentCommand(scale);
  const bool useSelection = page->spec->usesSelection;
  auto source = picture_;
  const editing::TSelectionMask* fullMask = mask_ ? &*mask_ : nullptr;
  std::optional<editing::TSelectionMask> maskCopy;  // the worker may outlive a Prepare
  // The mask is copied only when a new reduction will be made; a cached reduction already holds
  // its own resampled mask.
  if (!reduced && fullMask) maskCopy = *fullMask;
  // The `QPointer` tells the worker whether the dialog still exists, and `source` keeps the
  // picture alive even if `Prepare` replaces it.
  QThreadPool::globalInstance()->start([self = QPointer<TfmEffects>(this), generation, box, reduced, source, rw, rh, fourier, useSelection,
                                        command = std::move(command), maskCopy = std::move(maskCopy)]() mutable {
    std::shared_ptr<TReduced> made;
    if (!reduced) {
      made = std::make_shared<TReduced>();
      made->box = box;
      made->scale = static_cast<double>(rw) / std::max(1, source->Width());
      // If resampling fails, the worker stops without posting anything, and the panes keep what
      // they show.
      if (editing::ResampleInto(*source, made->image, rw, rh, editing::TResampleFilter::Bilinear) != TEditStatus::Done)
        return;
      if (maskCopy) {
        // Nearest sampling of the coverage is enough for a preview.
        editing::TSelectionMask m(rw, rh);
        for (int y = 0; y < rh; ++y) {
          // Each reduced pixel centre maps back to the full mask, clamped to its last row or
          // column. At scale 0.25, row 0 reads full row 2.
          const int sy = std::min(maskCopy->Height() - 1, static_cast<int>((y + 0.5) / made->scale));
          uint8_t* row = m.MutableRow(y);
          for (int x = 0; x < rw; ++x)
            row[x] = maskCopy->At(std::min(maskCopy->Width() - 1, static_cast<int>((x + 0.5) / made->scale)), sy);
        }
        m.UpdateBounds();
        made->mask = std::move(m);
      }
      // `ToImage` consumes its bitmap, and `made->image` must stay intact for later previews, so a
      // copy is passed.
      TPxBitmap copy = made->image;
      made->original = ToImage(std::move(copy));
      reduced = made;
    }
    QImage spectrum = reduced->spectrum;
    // The spectrum is kept in the reduction only when this worker made it; with a cached
    // reduction, it is computed again for each preview.
    if (fourier && spectrum.isNull()) {
      TPxBitmap s;
      if (editing::FourierSpectrum(reduced->image, s) == TEditStatus::Done) spectrum = ToImage(std::move(s));
      if (made) made->spectrum = spectrum;
    }
    // The command edits a copy, so the cached reduced image stays as the original.
    TPxBitmap result = reduced->image;
    TEditContext ctx;
    ctx.mask = useSelection && reduced->mask ? &*reduced->mask : nullptr;
    ctx.threads = 1;  // previews are small; the full edit gets every core
    QImage shown;
    // If the command has no function or does not finish, `shown` stays null and the preview pane
    // is cleared.
    if (command.run && command.run(result, ctx) == TEditStatus::Done) shown = ToImage(std::move(result));
    if (!self) return;
    std::shared_ptr<const TReduced> fresh = made;
    // The result is queued to the dialog's thread, so `ShowPreview` touches the widgets only
    // there.
    QMetaObject::invokeMethod(
        self.data(),
        [d = self.data(), generation, fresh, reduced, fourier, spectrum, shown] {
          // On the FFT page the original pane shows the spectrum instead of the reduced picture.
          d->ShowPreview(generation, fresh, reduced, fourier ? spectrum : reduced->original, shown);
        },
        Qt::QueuedConnection);
  });
}

void TfmEffects::ShowPreview(quint64 generation, const std::shared_ptr<const TReduced>& fresh,
                             const std::shared_ptr<const TReduced>& from, const QImage& original, const QImage& shown) {
  // A new reduction replaces the cache even when its preview is outdated, so later requests can
  // reuse it.
  if (fresh) reduced_ = fresh;
  if (!reduced_ || reduced_ != from) return;  // a newer copy replaced it meanwhile
  auto fit = [](QLabel* pane, const QImage& image) {
    if (image.isNull()) return pane->clear();
    // Small pictures are enlarged pixel by pixel, so the preview shows what the edit does to them.
    const QSize box = pane->contentsRect().size();
    // Only a picture smaller than the pane in both dimensions is enlarged with pixel-by-pixel
    // scaling.
    const bool enlarge = image.width() < box.width() && image.height() < box.height();
    pane->setPixmap(QPixmap::fromImage(
        image.scaled(box, Qt::KeepAspectRatio, enlarge ? Qt::FastTransformation : Qt::SmoothTransformation)));
  };
  fit(original_, original);
  // The original pane depends only on the reduction, so it is updated even for an older request.
  // The preview pane is updated only for the latest one.
  if (generation != generation_) return;
  fit(preview_, shown);
  shownGeneration_ = generation;
}

void TfmEffects::OnOk() {
  // Ignores a second OK while an apply is already running.
  if (applying_) return;
  if (!apply_ || !Current()) {
    accept();
    return;
  }
  applying_ = true;
  cancelApply_ = false;
  // The list, the page, OK and Reset are disabled so the values cannot change during the apply.
  // Cancel stays enabled.
  for (QWidget* w : {static_cast<QWidget*>(list_), static_cast<QWidget*>(stack_), static_cast<QWidget*>(ok_),
                     static_cast<QWidget*>(reset_)})
    w->setEnabled(false);
  bar_->setValue(0);
  bar_->setVisible(true);
  // The full-size command uses scale 1, so geometric values apply as entered.
  const TEditStatus status = apply_(CurrentCommand(1.0), Current()->spec->usesSelection, bar_, &cancelApply_);
  bar_->setVisible(false);
  for (QWidget* w : {static_cast<QWidget*>(list_), static_cast<QWidget*>(stack_), static_cast<QWidget*>(ok_),
                     static_cast<QWidget*>(reset_)})
    w->setEnabled(true);
  applying_ = false;
  // On success, the dialog drops its references to the picture, the mask and the reduction, then
  // closes as accepted.
  if (status == TEditStatus::Done) {
    picture_.reset();
    mask_.reset();
    reduced_.reset();
    accept();
  } else if (status == TEditStatus::Cancelled) {
    // A cancelled apply closes the dialog as rejected. Any other status leaves it open with its
    // controls enabled again.
    QDialog::reject();
  }
}

void TfmEffects::reject() {
  // While the picture is being changed, Cancel stops that and leaves the picture as it was.
  if (applying_) {
    // During an apply, Cancel only raises the flag passed to `apply_`, and the dialog stays open
    // until `OnOk` finishes.
    cancelApply_ = true;
    return;
  }
  // Dropping the references releases the picture, the mask and the cached reduction when the
  // dialog closes.
  picture_.reset();
  mask_.reset();
  reduced_.reset();
  QDialog::reject();
}

}  // namespace px::viewer
