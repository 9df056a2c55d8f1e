/*
 * Runs the preferences dialog as seven tabs of controls, built once in the constructor and named
 * so that language texts can find them. Prepare applies the texts, asks shell::FillPreferencesForm
 * for a form built from the settings, the language names and the file-association states, then
 * copies that form into the controls. ApplyChanges runs the reverse path: controls to form, form
 * to settings, settings applied to the views, then the changed file associations written. While
 * filling_ is set, control signals do not mark the thumbnails as changed. Combo lists are filled
 * by the language texts themselves, so re-texting keeps and restores their selections.
 */
#include "preferences/preferences_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "preferences/language_switch.h"
#include "preferences/link_label.h"
#include "shell/settings_tables.h"

namespace px::preferences {

namespace {

// Builds from pointer and size, so a string_view that is not NUL-terminated converts correctly as
// UTF-8.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Control ranges of the dialog.
constexpr int kIntervalMin = 1, kIntervalMax = 20000;
constexpr int kThumbWidthMin = 25, kThumbWidthMax = 240;
constexpr int kThumbHeightMin = 18, kThumbHeightMax = 180;
constexpr int kDurationMin = 100, kDurationMax = 1000, kDurationStep = 50;
constexpr int kFilterMax = 2;
constexpr int kTransitionCount = 32;  // 31 effects and "random"

// Returns the same pointer with its own type, so a widget can be created, named and stored in one
// expression. The names are what SetControlCaption and the other text setters look up.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

// The step matters for the transition durations: 100 to 1000 in steps of 50.
QSpinBox* SpinBox(const char* name, int min, int max, int step = 1) {
  auto* s = Named(new QSpinBox, name);
  s->setRange(min, max);
  s->setSingleStep(step);
  return s;
}

// A track bar 0..2 with its three labels under it.
QWidget* FilterBar(QSlider*& bar, const char* barName, const char* (&labels)[3]) {
  auto* box = new QWidget;
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  bar = Named(new QSlider(Qt::Horizontal), barName);
  bar->setRange(0, kFilterMax);
  bar->setPageStep(1);
  bar->setTickPosition(QSlider::TicksBelow);
  bar->setTickInterval(1);
  grid->addWidget(bar, 0, 0, 1, 3);
  const Qt::Alignment align[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
  for (int i = 0; i < 3; ++i) grid->addWidget(Named(new QLabel, labels[i]), 1, i, align[i]);
  return box;
}

// Item i is entry i of shell::kColorList, so a combo index is a colour-table index. The text is
// the colour in upper-case hex padded to six digits: rgb 0xff becomes "#0000FF".
QComboBox* ColorList(const char* name) {
  auto* combo = Named(new QComboBox, name);
  combo->setIconSize(QSize(48, 14));
  for (const auto& c : shell::kColorList) {
    QPixmap swatch(48, 14);
    swatch.fill(QColor::fromRgb(c.rgb));
    QPainter p(&swatch);
    p.setPen(Qt::black);
    // With a one-pixel pen, 0..47 by 0..13 frames the outermost pixels of the 48 by 14 swatch.
    p.drawRect(0, 0, 47, 13);
    p.end();
    combo->addItem(QIcon(swatch), QStringLiteral("#%1").arg(c.rgb, 6, 16, QLatin1Char('0')).toUpper());
  }
  return combo;
}

// Reads an index control back only when it shows a valid entry, so a stored value that
// the list cannot show survives OK unchanged.
void TakeIndex(const QComboBox* combo, int& value) {
  if (combo->currentIndex() >= 0) value = combo->currentIndex();
}

// "&&" stays as one "&".
QString WithoutMnemonics(QString text) {
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// Shows the wait cursor for one scope and restores it on every exit, an exception included.
class TWaitCursor {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// The tab order must match TPage: Prepare and CurrentPage convert between it and the tab index
// directly.
TfmPreferences::TfmPreferences(TPreferencesContext context, QWidget* parent)
    : QDialog(parent), context_(context) {
  setObjectName(QStringLiteral("TfmPreferences"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  pages_ = Named(new QTabWidget, "pcPreferences");
  // All seven tabs are shown at once instead of being scrolled.
  pages_->setUsesScrollButtons(false);
  // Tab titles start empty; SetControlCaption fills them by the page's object name.
  pages_->addTab(BuildGeneralPage(), QString());
  pages_->addTab(BuildBrowserPage(), QString());
  pages_->addTab(BuildViewerPage(), QString());
  pages_->addTab(BuildThumbnailsPage(), QString());
  pages_->addTab(BuildTransitionsPage(), QString());
  pages_->addTab(BuildFileTypesPage(), QString());
  favorites_ = new TFavoritesPage(context_.languages,
                                  [this](QWidget* parent) { return context_.host.ChooseFavorite(parent); });
  pages_->addTab(favorites_, QString());
  layout->addWidget(pages_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = Named(new QPushButton, "btOk");
  auto* cancel = Named(new QPushButton, "btCancel");
  auto* apply = Named(new QPushButton, "btApply");
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(apply);
  layout->addLayout(buttons);
  // OK applies, then closes. Cancel only closes, so anything already committed with Apply stays.
  connect(ok, &QPushButton::clicked, this, [this] {
    ApplyChanges();
    accept();
  });
  connect(apply, &QPushButton::clicked, this, [this] { ApplyChanges(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* TfmPreferences::BuildGeneralPage() {
  auto* page = Named(new QWidget, "tsGeneral");
  auto* v = new QVBoxLayout(page);

  auto* language = Named(new QGroupBox, "gbLanguage");
  auto* lf = new QFormLayout(language);
  cbLanguage_ = Named(new QComboBox, "cbLanguage");
  auto* lbLanguage = Named(new QLabel, "lbLanguage");
  lbLanguage->setBuddy(cbLanguage_);
  lf->addRow(lbLanguage, cbLanguage_);
  lf->addRow(new TLinkLabel("lbFindMoreLanguages", Qt::red,
                            [] { QDesktopServices::openUrl(QUrl(Q(shell::kLanguagesWebPage))); }));
  // `activated` is emitted only when the user picks an entry, not when FillControls sets the
  // index, so filling never switches the language.
  connect(cbLanguage_, &QComboBox::activated, this, &TfmPreferences::LanguageChosen);
  v->addWidget(language);

  auto* interval = Named(new QGroupBox, "gbInterval");
  auto* inf = new QFormLayout(interval);
  inf->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  seSlideShowDelay_ = SpinBox("seSlideShowDelay", kIntervalMin, kIntervalMax);
  auto* lbDelay = Named(new QLabel, "lbSlideShowDelay");
  lbDelay->setBuddy(seSlideShowDelay_);
  inf->addRow(lbDelay, seSlideShowDelay_);
  v->addWidget(interval);

  // Each control is created, named, stored in its member and added in one expression.
  v->addWidget(cbFileFormat_ = Named(new QCheckBox, "cbFileFormat"));
  v->addWidget(cbLastPath_ = Named(new QCheckBox, "cbLastPath"));
  v->addWidget(cbCloseOnEsc_ = Named(new QCheckBox, "cbCloseOnEsc"));
  v->addStretch(1);
  return page;
}

QWidget* TfmPreferences::BuildBrowserPage() {
  auto* page = Named(new QWidget, "tsBrowser");
  auto* v = new QVBoxLayout(page);
  auto* atTop = Named(new QGroupBox, "gbAtTop");
  (new QVBoxLayout(atTop))->addWidget(cbAtTop_ = Named(new QCheckBox, "cbAtTop"));
  v->addWidget(atTop);
  auto* style = Named(new QGroupBox, "rgListModeStyle");
  auto* sv = new QVBoxLayout(style);
  sv->addWidget(rbListStyleList_ = Named(new QRadioButton, "rbListStyleList"));
  sv->addWidget(rbListStyleDetails_ = Named(new QRadioButton, "rbListStyleDetails"));
  v->addWidget(style);
  v->addStretch(1);
  return page;
}

QWidget* TfmPreferences::BuildViewerPage() {
  auto* page = Named(new QWidget, "tsViewer");
  auto* v = new QVBoxLayout(page);

  auto* quality = Named(new QGroupBox, "gbStandQuality");
  auto* qv = new QVBoxLayout(quality);
  const char* labels[3] = {"lbSpeed", "lbQuality", "lbSuperQuality"};
  // The quality bar for the viewer; its three label names are the language keys for the tick
  // captions.
  qv->addWidget(FilterBar(tbZFilter_, "tbZFilter", labels));
  qv->addWidget(cbDelayFilter_ = Named(new QCheckBox, "cbDelayFilter"));
  qv->addWidget(cbColourManagement_ = Named(new QCheckBox, "cbColourManagement"));
  v->addWidget(quality);

  auto* image = Named(new QGroupBox, "gbImage");
  auto* iff = new QFormLayout(image);
  rgZooming_ = Named(new QComboBox, "rgZooming");
  auto* lbZoomMode = Named(new QLabel, "lbZoomMode");
  lbZoomMode->setBuddy(rgZooming_);
  iff->addRow(lbZoomMode, rgZooming_);
  iff->addRow(cbCenter_ = Named(new QCheckBox, "cbCenter"));
  v->addWidget(image);

  auto* background = Named(new QGroupBox, "gbBackground");
  auto* bf = new QFormLayout(background);
  cbBackType_ = Named(new QComboBox, "cbBackType");
  cbBackColor_ = ColorList("cbBackColor");
  cbGradientColor_ = ColorList("cbGradientColor");
  const std::pair<const char*, QComboBox*> rows[] = {
      {"lbBackType", cbBackType_}, {"lbBackColor", cbBackColor_}, {"lbGradienColor", cbGradientColor_}};
  for (const auto& [name, combo] : rows) {
    auto* label = Named(new QLabel, name);
    label->setBuddy(combo);
    bf->addRow(label, combo);
  }
  v->addWidget(background);
  v->addStretch(1);
  return page;
}

QWidget* TfmPreferences::BuildThumbnailsPage() {
  auto* page = Named(new QWidget, "tsThumbnails");
  auto* v = new QVBoxLayout(page);

  auto* quality = Named(new QGroupBox, "gbTQuality");
  const char* labels[3] = {"lbTSpeed", "lbTQuality", "lbTSuperQuality"};
  (new QVBoxLayout(quality))->addWidget(FilterBar(tbThumbFilter_, "tbThumbFilter", labels));
  v->addWidget(quality);

  auto* size = Named(new QGroupBox, "gbSize");
  auto* sv = new QVBoxLayout(size);
  // The group makes the four size buttons exclusive and is owned by the box.
  auto* group = new QButtonGroup(size);
  for (auto [button, name] : {std::pair{&rbSmall_, "rbSmall"}, std::pair{&rbNormal_, "rbNormal"},
                              std::pair{&rbBig_, "rbBig"}, std::pair{&rbCustom_, "rbCustom"}}) {
    *button = Named(new QRadioButton, name);
    group->addButton(*button);
    sv->addWidget(*button);
    // `toggled` fires for the button being unchecked and for the one being checked; only the
    // checked side marks the change, so one switch counts once. Filling never counts.
    connect(*button, &QRadioButton::toggled, this, [this](bool on) {
      UpdateSizeControls();
      if (on && !filling_) context_.settings.ThumbnailsChanged = true;
    });
  }
  panel1_ = Named(new QWidget, "Panel1");
  auto* pf = new QFormLayout(panel1_);
  pf->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  seWidth_ = SpinBox("seWidth", kThumbWidthMin, kThumbWidthMax);
  seHeight_ = SpinBox("seHeight", kThumbHeightMin, kThumbHeightMax);
  for (auto [name, spin] : {std::pair{"lbWidth", seWidth_}, std::pair{"lbHeight", seHeight_}}) {
    auto* label = Named(new QLabel, name);
    label->setBuddy(spin);
    pf->addRow(label, spin);
    // A new custom size needs new thumbnails as much as another preset does.
    connect(spin, &QSpinBox::valueChanged, this, [this] {
      // Width and height matter only under the custom size; changing them under a preset marks
      // nothing.
      if (!filling_ && rbCustom_->isChecked()) context_.settings.ThumbnailsChanged = true;
    });
  }
  sv->addWidget(panel1_);
  v->addWidget(size);

  auto* effects = Named(new QGroupBox, "gbThumbEffects");
  (new QVBoxLayout(effects))->addWidget(cbSoftShadow_ = Named(new QCheckBox, "cbSoftShadow"));
  v->addWidget(effects);
  v->addStretch(1);
  return page;
}

QWidget* TfmPreferences::BuildTransitionsPage() {
  auto* page = Named(new QWidget, "tsTransitions");
  auto* v = new QVBoxLayout(page);
  // The reference members bind to the dialog's own pointers, so the loop assigns the dialog
  // members directly.
  struct TGroup {
    const char *group, *typeLabel, *type, *durationLabel, *duration;
    QComboBox*& typeCombo;
    QSpinBox*& spin;
    QLabel*& label;
  };
  TGroup groups[] = {
      {"gbTransNormal", "lbTransNType", "cbTransNormalStyle", "lbTransNormal", "seNormalDur", cbTransNormalStyle_,
       seNormalDur_, lbTransNormal_},
      {"gbTransSS", "lbTransSSType", "cbTransSSStyle", "lbTransSS", "seSSDur", cbTransSSStyle_, seSSDur_, lbTransSS_}};
  for (auto& g : groups) {
    auto* box = Named(new QGroupBox, g.group);
    auto* f = new QFormLayout(box);
    g.typeCombo = Named(new QComboBox, g.type);
    // Sixteen visible entries out of the long effect list keep the popup from filling the screen.
    g.typeCombo->setMaxVisibleItems(16);
    auto* typeLabel = Named(new QLabel, g.typeLabel);
    typeLabel->setBuddy(g.typeCombo);
    f->addRow(typeLabel, g.typeCombo);
    g.spin = SpinBox(g.duration, kDurationMin, kDurationMax, kDurationStep);
    g.label = Named(new QLabel, g.durationLabel);
    g.label->setBuddy(g.spin);
    f->addRow(g.label, g.spin);
    // `currentIndexChanged` also fires on programmatic changes, so refills during re-texting keep
    // the duration controls in step.
    connect(g.typeCombo, &QComboBox::currentIndexChanged, this, [this] { UpdateDurationControls(); });
    v->addWidget(box);
  }
  v->addStretch(1);
  return page;
}

QWidget* TfmPreferences::BuildFileTypesPage() {
  auto* page = Named(new QWidget, "tsFilePreferences");
  auto* v = new QVBoxLayout(page);
  auto* choice = Named(new QGroupBox, "gbFileTypeChoice");
  auto* cv = new QVBoxLayout(choice);
  clbFormats_ = Named(new QListWidget, "clbFormats");
  // Three columns, filled row by row.
  clbFormats_->setFlow(QListView::LeftToRight);
  clbFormats_->setWrapping(true);
  clbFormats_->setResizeMode(QListView::Adjust);
  // The viewport's resizes come through eventFilter, so the three-column cell size follows the
  // list's width.
  clbFormats_->viewport()->installEventFilter(this);
  cv->addWidget(clbFormats_);
  auto* row = new QHBoxLayout;
  auto* all = Named(new QPushButton, "btnSellectAll");
  auto* none = Named(new QPushButton, "btnDesellectAll");
  row->addWidget(all);
  row->addWidget(none);
  row->addStretch(1);
  cv->addLayout(row);
  // Copied into both button lambdas; it holds only `this`, so it stays valid as long as the dialog
  // does.
  auto checkAll = [this](bool on) {
    for (int i = 0; i < clbFormats_->count(); ++i) clbFormats_->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  };
  connect(all, &QPushButton::clicked, this, [checkAll] { checkAll(true); });
  connect(none, &QPushButton::clicked, this, [checkAll] { checkAll(false); });
  v->addWidget(choice);
  return page;
}

// ---- Showing --------------------------------------------------------------------------

void TfmPreferences::Prepare(TPage page) {
  // Texts come first because they fill the combo lists; setting an index on a still empty combo
  // would leave it at -1.
  ApplyLanguage();
  form_ = shell::FillPreferencesForm(context_.settings, context_.languages.DisplayNames(),
                                     shell::AssociationLabels(), context_.associations.ReadStates());
  FillControls();
  // Reset after filling, so only edits the user makes from now on count as thumbnail changes.
  context_.settings.ThumbnailsChanged = false;
  // `page` is used directly as a tab index; see the tab order in the constructor.
  pages_->setCurrentIndex(page);
}

int TfmPreferences::Execute(TPage page) {
  Prepare(page);
  return exec();
}

// Valid because the tabs were added in TPage order.
TfmPreferences::TPage TfmPreferences::CurrentPage() const { return static_cast<TPage>(pages_->currentIndex()); }

void TfmPreferences::FillControls() {
  // Keeps the signal handlers from marking changes while the form is copied in; cleared again at
  // the end.
  filling_ = true;
  const shell::TPreferencesForm& f = form_;
  {
    // The blocker lasts only for the braces: the language list is rebuilt and its index set
    // without emitting signals.
    const QSignalBlocker block(cbLanguage_);
    cbLanguage_->clear();
    for (const auto& name : f.languages) cbLanguage_->addItem(Q(name));
    cbLanguage_->setCurrentIndex(f.languageIndex);
  }
  clbFormats_->clear();
  for (size_t i = 0; i < f.fileTypes.size(); ++i) {
    auto* item = new QListWidgetItem(Q(f.fileTypes[i]), clbFormats_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // A shorter checked list leaves the remaining file types unchecked rather than reading past
    // its end.
    item->setCheckState(i < f.fileTypesChecked.size() && f.fileTypesChecked[i] ? Qt::Checked : Qt::Unchecked);
  }
  // Called after the refill so the new items get the cell size too.
  LayOutFileTypes();
  cbFileFormat_->setChecked(f.fileFormat);
  cbAtTop_->setChecked(f.atTop);
  cbCloseOnEsc_->setChecked(f.closeOnEsc);
  rbListStyleList_->setChecked(f.listStyleList);
  rbListStyleDetails_->setChecked(f.listStyleDetails);
  cbCenter_->setChecked(f.centered);
  cbColourManagement_->setChecked(f.colourManagement);
  cbLastPath_->setChecked(f.lastPathBool);
  tbZFilter_->setValue(f.zoomFilter);
  tbThumbFilter_->setValue(f.thumbFilter);
  cbDelayFilter_->setChecked(f.delayFilter);
  rgZooming_->setCurrentIndex(f.zoomMode);
  cbBackType_->setCurrentIndex(f.background);
  cbBackColor_->setCurrentIndex(f.backColor);
  cbGradientColor_->setCurrentIndex(f.gradientColor);
  seSlideShowDelay_->setValue(static_cast<int>(f.interval));
  seNormalDur_->setValue(static_cast<int>(f.durationNormal));
  seSSDur_->setValue(static_cast<int>(f.durationSlideShow));
  cbTransNormalStyle_->setCurrentIndex(f.transNormal);
  cbTransSSStyle_->setCurrentIndex(f.transSS);
  // Run after both transition indices are set, so each duration control follows its own effect.
  UpdateDurationControls();
  rbSmall_->setChecked(f.sizeSmall);
  rbNormal_->setChecked(f.sizeNormal);
  rbBig_->setChecked(f.sizeBig);
  rbCustom_->setChecked(f.sizeCustom);
  seWidth_->setValue(static_cast<int>(f.customWidth));
  seHeight_->setValue(static_cast<int>(f.customHeight));
  // Called explicitly, because checking a button that was already checked emits no `toggled`.
  UpdateSizeControls();
  cbSoftShadow_->setChecked(f.softShadow);
  favorites_->SetRows(f.favorites);
  filling_ = false;
}

void TfmPreferences::GatherControls() {
  shell::TPreferencesForm& f = form_;
  // Bounded by both lengths, so a list that differs from the form updates only the entries they
  // share.
  for (int i = 0; i < clbFormats_->count() && i < static_cast<int>(f.fileTypesChecked.size()); ++i)
    f.fileTypesChecked[static_cast<size_t>(i)] = clbFormats_->item(i)->checkState() == Qt::Checked;
  f.fileFormat = cbFileFormat_->isChecked();
  f.atTop = cbAtTop_->isChecked();
  f.closeOnEsc = cbCloseOnEsc_->isChecked();
  f.listStyleList = rbListStyleList_->isChecked();
  f.listStyleDetails = rbListStyleDetails_->isChecked();
  f.centered = cbCenter_->isChecked();
  f.colourManagement = cbColourManagement_->isChecked();
  f.lastPathBool = cbLastPath_->isChecked();
  f.zoomFilter = tbZFilter_->value();
  f.thumbFilter = tbThumbFilter_->value();
  f.delayFilter = cbDelayFilter_->isChecked();
  // Index controls go through TakeIndex; the spin boxes and bars always hold a value in range and
  // are read directly.
  TakeIndex(rgZooming_, f.zoomMode);
  TakeIndex(cbBackType_, f.background);
  TakeIndex(cbBackColor_, f.backColor);
  TakeIndex(cbGradientColor_, f.gradientColor);
  f.interval = seSlideShowDelay_->value();
  f.durationNormal = seNormalDur_->value();
  f.durationSlideShow = seSSDur_->value();
  TakeIndex(cbTransNormalStyle_, f.transNormal);
  TakeIndex(cbTransSSStyle_, f.transSS);
  f.sizeSmall = rbSmall_->isChecked();
  f.sizeNormal = rbNormal_->isChecked();
  f.sizeBig = rbBig_->isChecked();
  f.sizeCustom = rbCustom_->isChecked();
  f.customWidth = seWidth_->value();
  f.customHeight = seHeight_->value();
  f.softShadow = cbSoftShadow_->isChecked();
  f.favorites = favorites_->Rows();
}

void TfmPreferences::ApplyChanges() {
  TWaitCursor wait;
  shell::TSettings& s = context_.settings;
  // The order matters: controls into the form, the form into the settings, then the settings
  // applied.
  GatherControls();
  shell::GatherPreferences(form_, s);
  // The returned changes are the file-association edits; an empty result means no desktop file
  // needs writing.
  const auto changes = shell::ApplyPreferences(s, form_, context_.host.MainWindowView(), context_.host.ViewerView(),
                                               context_.languages.Kept("Viewer_Caption"));
  try {
    if (!changes.empty()) context_.associations.Apply(changes);
  } catch (const std::exception&) {
    // A desktop file that cannot be written leaves the rest applied; the File Types page
    // shows the real state at the next showing.
  }
  // A second Apply compares against what is now on disk, not against the first showing.
  form_.fileTypesAtFill = context_.associations.ReadStates();
}

// ---- Enabling rules -------------------------------------------------------------------

void TfmPreferences::UpdateSizeControls() {
  const bool custom = rbCustom_->isChecked();
  seWidth_->setEnabled(custom);
  seHeight_->setEnabled(custom);
  // The width and height panel is shown only under the custom size.
  panel1_->setVisible(custom);
}

void TfmPreferences::UpdateDurationControls() {
  // Effect 0 is "none": there is nothing to time.
  const bool normal = cbTransNormalStyle_->currentIndex() != 0;
  lbTransNormal_->setEnabled(normal);
  seNormalDur_->setEnabled(normal);
  const bool slideShow = cbTransSSStyle_->currentIndex() != 0;
  lbTransSS_->setEnabled(slideShow);
  seSSDur_->setEnabled(slideShow);
}

void TfmPreferences::LanguageChosen(int index) {
  // -1 means no entry, so there is nothing to switch to.
  if (index < 0) return;
  // The shown name is passed as is. The switch sends LanguageChange to every window, and this
  // dialog re-texts itself through changeEvent.
  SwitchLanguage(context_.languages, context_.settings.Language, cbLanguage_->itemText(index).toStdString());
}

// ---- Texts ----------------------------------------------------------------------------

void TfmPreferences::ApplyLanguage() {
  // Re-texting empties and refills the lists; what the user chose stays chosen.
  QComboBox* lists[] = {rgZooming_, cbBackType_, cbTransNormalStyle_, cbTransSSStyle_};
  // One saved index per combo, in the same order as `lists`.
  int chosen[std::size(lists)];
  for (size_t i = 0; i < std::size(lists); ++i) chosen[i] = lists[i]->currentIndex();
  // The previous flag is saved rather than cleared, so a call made while filling is in progress
  // leaves it set. For example, a zoom mode of 2 is cleared to -1 by the refill and then set back
  // to 2.
  const bool wasFilling = filling_;
  filling_ = true;
  context_.languages.ApplyTexts("Preferences", *this);
  for (size_t i = 0; i < std::size(lists); ++i) lists[i]->setCurrentIndex(chosen[i]);
  filling_ = wasFilling;
  // Run after the indices are back, since the refill's intermediate -1 and 0 states would have
  // disabled the duration controls.
  UpdateDurationControls();
}

void TfmPreferences::changeEvent(QEvent* event) {
  // Also reached through SwitchLanguage's LanguageChange event, so a language picked in this
  // dialog re-texts it at once.
  if (event->type() == QEvent::LanguageChange) ApplyLanguage();
  QDialog::changeEvent(event);
}

void TfmPreferences::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

void TfmPreferences::SetControlCaption(std::string_view control, std::string_view text) {
  QWidget* w = findChild<QWidget*>(Q(control));
  if (!w) return;
  // Tab pages are checked first, so a page's object name sets its tab title. Otherwise the first
  // matching type wins: button (check box, radio, push), label, then group box; any other widget
  // type is ignored.
  const int tab = pages_->indexOf(w);
  if (tab >= 0)
    pages_->setTabText(tab, Q(text));
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(Q(text));
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(Q(text));
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(Q(text));
}

void TfmPreferences::SetControlHint(std::string_view control, std::string_view text) {
  // Hints become tooltips on any named widget; an unknown name is ignored.
  if (QWidget* w = findChild<QWidget*>(Q(control))) w->setToolTip(Q(text));
}

void TfmPreferences::SetListColumn(std::string_view control, int column, std::string_view text) {
  if (auto* tree = findChild<QTreeWidget*>(Q(control))) tree->headerItem()->setText(column, Q(text));
}

void TfmPreferences::ClearListItems(std::string_view control) {
  // Only combo boxes have lists here; the items are added again one by one through AddListItem.
  if (auto* combo = findChild<QComboBox*>(Q(control))) combo->clear();
}

void TfmPreferences::AddListItem(std::string_view control, std::string_view text) {
  // Menu captions double as list items here: their mnemonic marks are not shown in a list.
  if (auto* combo = findChild<QComboBox*>(Q(control))) {
    combo->addItem(WithoutMnemonics(Q(text)));
  }
}

void TfmPreferences::LayOutFileTypes() {
  // Each cell is a third of the viewport width less 4 pixels, but at least 60, and one text line
  // plus 8 pixels high. A 304-pixel viewport gives 100-pixel cells; a 150-pixel one gives 48,
  // raised to 60, so fewer than three columns fit.
  const QSize cell(std::max(60, (clbFormats_->viewport()->width() - 4) / 3), clbFormats_->fontMetrics().height() + 8);
  clbFormats_->setGridSize(cell);
  for (int i = 0; i < clbFormats_->count(); ++i) clbFormats_->item(i)->setSizeHint(cell);
}

// ---- Events ---------------------------------------------------------------------------

bool TfmPreferences::eventFilter(QObject* watched, QEvent* event) {
  // Only the format list's viewport is watched. The event is always passed on to the base class,
  // so the resize itself still happens.
  if (watched == clbFormats_->viewport() && event->type() == QEvent::Resize) {
    LayOutFileTypes();
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace px::preferences
