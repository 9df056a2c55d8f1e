/*
 * Runs the batch-conversion dialog: the user builds a list of files to convert, picks a target
 * format, extension, output folder, optional editing steps and presets, and starts a run. A folder
 * browser on the right (one QFileSystemModel shown as a list or as details) and drag and drop feed
 * AddFile, which keeps DstList rows, sourcePaths_ and sourceRoots_ in step, one entry per row.
 * Convert checks the inputs, builds a TConversionRequest and hands it to the TfmConverting
 * progress dialog. Previews decode on a worker thread, and a generation counter drops stale
 * requests. Open must come first, since Prepare fills the list, folder, format and options, and
 * done empties the list again.
 */
#include "conversion/dialog/convert_dialog.h"
#include "platform/qt/widget_texts.h"

#include <thread>

#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "browser/folder_chooser.h"
#include "codecs/io/detect.h"
#include "codecs/io/image_io.h"
#include "conversion/conversion_presets.h"
#include "conversion/conversion_worker.h"
#include "conversion/dialog/converting_dialog.h"
#include "conversion/dialog/format_options_dialog.h"
#include "editing/operation_list.h"
#include "platform/qt/display_image.h"

namespace px::conversion::dialog {

namespace {

// Builds from an explicit length because a string_view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool HasReader(const QString& path) { return HasReaderForName(path.toStdString()); }

// English texts for a pack that lacks a key.
struct TFallback {
  // Language-pack key that is looked up.
  const char* key;
  // English text used when neither lookup in Text finds the key.
  const char* text;
};
// Searched by Text only after both pack lookups return an empty string; a key missing here yields
// an empty text.
constexpr TFallback kFallbacks[] = {
    {"Convertation_ConFiles", "Files to convert (%d):"},
    {"Message_Converting_Format", "Please choose the format to convert to."},
    {"Message_Converting_Extension", "Please choose the extension for the converted files."},
    {"Message_Converting_Folder", "Please choose the folder for the converted files."},
    {"Message_Converting_CantCreateFolder", "The output folder cannot be created."},
    {"Message_Converting_NoFiles", "There are no files to convert."},
    {"Message_Converting_AbsentFiles", "Some of the listed files no longer exist. They have been removed from the list."},
    {"Convertation_Folders", "Add folders with their subfolders"},
    {"Convertation_KeepStructure", "Keep folder structure"},
    {"Message_Converting_ReplaceQ", "%s already exists. Replace it with the converted image?"},
    {"Message_Converting_Replace", "&Replace"},
    {"Message_Converting_Skip", "&Skip"},
    {"Message_Converting_ReplaceAll", "Replace &All"},
    {"Message_Converting_SkipAll", "S&kip All"},
    {"Message_Converting_Steps", "The editing steps cannot be used: %s"},
    {"Message_Converting_PresetName", "A preset needs a name of 1 to 64 characters without a backslash."},
};

// Side of the square preview label in pixels; Preview scales to 4 pixels less so the image fits
// inside the frame.
constexpr int kPreviewSize = 200;

}  // namespace

// Built once on first call and shared after that. Row order is the order of ComboBox1's items, and
// SetSourceFilter picks a row by that item index. The second string of each row is a list of glob
// patterns separated by ';'.
const std::vector<TSourceFilter>& SourceFilters() {
  static const std::vector<TSourceFilter> rows = {
      {"Common Graphic Images (jpg; jpeg; jpe; jp2; j2k; jpc; j2c; gif; bmp; dib; rle; png; tif; tiff; fax; g3n; g3f; "
       "tga; targa; vda; icb; vst; pix; dcx; pcx; pxm; ppm; pgm; pbm; wbmp; wmf; emf; crw; cr2; nef; raw; pef; raf; "
       "x3f; bay; orf; srf; mrw; dcr)",
       "*.jpg;*.jpeg;*.jpe;*.jp2;*.j2k;*.jpc;*.j2c;*.gif;*.bmp;*.dib;*.rle;*.png;*.tif;*.tiff;*.fax;*.g3n;*.g3f;"
       "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;*.dcx;*.pcx;*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp;*.wmf;*.emf;*.ico;*.cur;"
       "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr"},
      {"JPEG Bitmap (jpg; jpeg; jpe)", "*.jpg;*.jpeg;*.jpe"},
      {"JPEG2000 (jp2)", "*.jp2"},
      {"JPEG2000 Code Stream (j2k; jpc; j2c)", "*.j2k;*.jpc;*.j2c"},
      {"CompuServe Bitmap (gif)", "*.gif"},
      {"Windows Bitmap (bmp; dib; rle)", "*.bmp;*.dib;*.rle"},
      {"Portable Network Graphics (png)", "*.png"},
      {"TIFF Bitmap (tif; tiff; fax; g3n; g3f)", "*.tif;*.tiff;*.fax;*.g3n;*.g3f"},
      {"Targa Bitmap (tga; targa; vda; icb; vst; pix)", "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"},
      {"PaintBrush (pcx)", "*.pcx"},
      {"Multipage PCX (dcx)", "*.dcx"},
      {"Portable Pixmap, GrayMap, BitMap (pxm; ppm; pgm; pbm)", "*.pxm;*.ppm;*.pgm;*.pbm"},
      {"Wireless Bitmap (wbmp)", "*.wbmp"},
      {"Windows Metafile (wmf)", "*.wmf"},
      {"Enhanced Windows Metafile (emf)", "*.emf"},
      {"Camera RAW (crw; cr2; nef; raw; pef; raf; x3f; bay; orf; srf; mrw; dcr)",
       "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr"},
  };
  return rows;
}

// ---- The drop target -----------------------------------------------------------------

TDropList::TDropList(QWidget* parent) : QListWidget(parent) {
  // Drops are accepted here, but nothing can be dragged out of this list.
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

void TDropList::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags that carry URLs are accepted, so plain text or other payloads show a "no drop"
  // cursor.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TDropList::dragMoveEvent(QDragMoveEvent* e) {
  // Repeats the enter test for each move, because the view can refuse a drag it accepted on enter.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TDropList::dropEvent(QDropEvent* e) {
  QStringList paths;
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();  // remote items are not files to read
  // When no local file is dropped, the event is left unaccepted and no signal is sent.
  if (paths.isEmpty()) return;
  e->acceptProposedAction();
  emit pathsDropped(paths);
}

// ---- The dialog ------------------------------------------------------------------------

TfmConvert::TfmConvert(shell::TLanguages& languages, reg::TRegistryStore& store, QWidget* parent)
    : QDialog(parent), languages_(languages), store_(store) {
  // Each control below gets an object name, and SetControlCaption receives controls by name.
  setObjectName(QStringLiteral("TfmConvert"));
  setWindowTitle(QStringLiteral("Convert File Format"));
  // The helper lambdas parent every widget to the dialog, which then owns and deletes it, and they
  // set the object name.
  auto label = [this](const char* name, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    // With auto-default off, a focused push button does not take over Enter, so Enter stays with
    // btConvert, the default button.
    b->setAutoDefault(false);
    return b;
  };
  auto tool = [this](const char* name, const char* text, const char* tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromUtf8(text));
    b->setToolTip(QString::fromUtf8(tip));
    return b;
  };
  auto combo = [this](const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  auto check = [this](const char* name, const char* text) {
    auto* c = new QCheckBox(QString::fromUtf8(text), this);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };

  // Source half.
  SrcLabel = label("SrcLabel", "Files in the folder:");
  SrcCombo = combo("SrcCombo");
  SrcCombo->setEditable(true);
  SrcCombo->setInsertPolicy(QComboBox::NoInsert);
  SpeedButton1 = tool("SpeedButton1", "\u2191", "Up one level");
  SpeedButton2 = tool("SpeedButton2", "\u2630", "List");
  SpeedButton3 = tool("SpeedButton3", "\u2261", "Details");
  SpeedButton4 = tool("SpeedButton4", "\u25A6", "Large icons");
  srcModel_ = new QFileSystemModel(this);
  srcModel_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
  // Files that do not match the name filters are hidden rather than shown greyed out.
  srcModel_->setNameFilterDisables(false);
  srcModel_->setReadOnly(true);
  SrcList = new QListView(this);
  SrcList->setObjectName(QStringLiteral("SrcList"));
  SrcList->setModel(srcModel_);
  SrcList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  SrcList->setFlow(QListView::TopToBottom);
  SrcList->setWrapping(true);
  SrcList->setResizeMode(QListView::Adjust);
  SrcList->setDragEnabled(true);
  SrcList->setDragDropMode(QAbstractItemView::DragOnly);
  SrcDetails = new QTreeView(this);
  SrcDetails->setObjectName(QStringLiteral("SrcDetails"));
  SrcDetails->setModel(srcModel_);
  // Both source views share one selection model. A selection made in the details view is the one
  // Include and SourceRows read through SrcList.
  SrcDetails->setSelectionModel(SrcList->selectionModel());
  SrcDetails->setSelectionMode(QAbstractItemView::ExtendedSelection);
  SrcDetails->setRootIsDecorated(false);
  SrcDetails->setItemsExpandable(false);
  SrcDetails->setDragEnabled(true);
  SrcDetails->setDragDropMode(QAbstractItemView::DragOnly);
  // Index 0 shows the list view and index 1 the details view; the speed buttons switch between
  // them.
  srcStack_ = new QStackedWidget(this);
  srcStack_->addWidget(SrcList);
  srcStack_->addWidget(SrcDetails);
  ComboBox1 = combo("ComboBox1");
  for (const TSourceFilter& f : SourceFilters()) ComboBox1->addItem(QString::fromUtf8(f.text));
  ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Keeps a long filter text from widening the dialog past 30 characters.
  ComboBox1->setMinimumContentsLength(30);

  // Target half.
  DstLabel = label("DstLabel", "Files to convert (0):");
  DstList = new TDropList(this);
  DstList->setObjectName(QStringLiteral("DstList"));
  DstList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  IncludeBtn = button("IncludeBtn", "&Add");
  IncAllBtn = button("IncAllBtn", "Add A&ll");
  ExcludeBtn = button("ExcludeBtn", "&Remove");
  ExAllBtn = button("ExAllBtn", "Remove All");
  cbFolders = check("cbFolders", "Add folders with their subfolders");
  cbKeepStructure = check("cbKeepStructure", "Keep folder structure");
  lbFormat = label("lbFormat", "Format:");
  cbFormat = combo("cbFormat");
  // Item index equals the target format value. SetTargetFormat and Convert use cbFormat's current
  // index as a TTargetFormat.
  for (const TTargetFormatRow& row : TargetFormats()) cbFormat->addItem(Q(row.displayText));
  lbExt = label("lbExt", "Extension:");
  cbExt = combo("cbExt");
  cbUpperCase = check("cbUpperCase", "&Upper-case extension");
  lbOutPath = label("lbOutPath", "Output folder:");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  btSelectFolder = button("btSelectFolder", "&Browse...");
  btFormatSettings = button("btFormatSettings", "&Options...");
  lbSteps = label("lbSteps", "Editing steps:");
  edSteps = new QLineEdit(this);
  edSteps->setObjectName(QStringLiteral("edSteps"));
  edSteps->setPlaceholderText(QStringLiteral("fit:2000,gamma:1.2,sharpen:40"));
  // The tooltip lists each editing operation as "name:arguments – summary", one per line. The
  // ":arguments" part is left out when an operation takes no arguments.
  QString catalogue;
  for (const editing::TOperationInfo& op : editing::OperationCatalogue())
    catalogue += Q(op.name) + (op.arguments.empty() ? QString() : QLatin1Char(':') + Q(op.arguments)) +
                 QStringLiteral(" \u2013 ") + Q(op.summary) + QLatin1Char('\n');
  edSteps->setToolTip(catalogue.trimmed());
  lbPreset = label("lbPreset", "Preset:");
  cbPreset = combo("cbPreset");
  cbPreset->setEditable(true);
  cbPreset->setInsertPolicy(QComboBox::NoInsert);
  btSavePreset = button("btSavePreset", "Save Preset");
  btDeletePreset = button("btDeletePreset", "Delete Preset");
  // The packs give these labels an accelerator letter; it reaches the control beside them.
  lbSteps->setBuddy(edSteps);
  lbPreset->setBuddy(cbPreset);
  lbFormat->setBuddy(cbFormat);
  lbExt->setBuddy(cbExt);
  lbOutPath->setBuddy(Edit1);
  // Preview label with a fixed size; it stays empty until a preview image arrives.
  ImageView1 = label("ImageView1", "");
  ImageView1->setFixedSize(kPreviewSize, kPreviewSize);
  ImageView1->setAlignment(Qt::AlignCenter);
  ImageView1->setFrameShape(QFrame::StyledPanel);
  cbPreview = check("cbPreview", "&Preview");
  cbPreview->setChecked(true);
  btConvert = button("btConvert", "&Convert");
  btConvert->setDefault(true);
  btCancel = button("btCancel", "Close");

  // Layout: files to convert on the left, the source folder on the right, the target
  // settings and the preview beneath.
  auto* moves = new QVBoxLayout;
  moves->addStretch();
  for (QPushButton* b : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}) moves->addWidget(b);
  moves->addStretch();
  auto* left = new QVBoxLayout;
  left->addWidget(DstLabel);
  left->addWidget(DstList, 1);
  left->addWidget(cbFolders);
  left->addWidget(cbKeepStructure);
  auto* nav = new QHBoxLayout;
  nav->addWidget(SrcCombo, 1);
  for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4}) nav->addWidget(b);
  auto* right = new QVBoxLayout;
  right->addWidget(SrcLabel);
  right->addLayout(nav);
  right->addWidget(srcStack_, 1);
  right->addWidget(ComboBox1);
  auto* lists = new QHBoxLayout;
  lists->addLayout(left, 2);
  lists->addLayout(moves);
  lists->addLayout(right, 3);

  auto* settings = new QGridLayout;
  settings->addWidget(lbFormat, 0, 0);
  settings->addWidget(cbFormat, 0, 1);
  settings->addWidget(btFormatSettings, 0, 2);
  settings->addWidget(lbExt, 1, 0);
  settings->addWidget(cbExt, 1, 1);
  settings->addWidget(cbUpperCase, 1, 2);
  settings->addWidget(lbOutPath, 2, 0);
  settings->addWidget(Edit1, 2, 1);
  settings->addWidget(btSelectFolder, 2, 2);
  settings->addWidget(lbSteps, 3, 0);
  settings->addWidget(edSteps, 3, 1, 1, 2);
  auto* presetRow = new QHBoxLayout;
  presetRow->addWidget(cbPreset, 1);
  presetRow->addWidget(btSavePreset);
  presetRow->addWidget(btDeletePreset);
  settings->addWidget(lbPreset, 4, 0);
  settings->addLayout(presetRow, 4, 1, 1, 2);
  settings->setColumnStretch(1, 1);
  auto* previewBox = new QVBoxLayout;
  previewBox->addWidget(ImageView1);
  previewBox->addWidget(cbPreview);
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(settings, 1);
  bottom->addLayout(previewBox);
  auto* run = new QHBoxLayout;
  run->addStretch();
  run->addWidget(btConvert);
  run->addWidget(btCancel);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(lists, 1);
  outer->addLayout(bottom);
  outer->addLayout(run);
  resize(900, 640);

  // Convert and Tell show messages only through this member. When it is empty, Tell shows nothing.
  message = [this](QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
  };

  // Passed to the conversion request in Convert when it is set; it answers each question about an
  // existing output.
  askReplace = [this](const TPlannedOutput& output) { return AskReplace(output); };

  connect(IncludeBtn, &QPushButton::clicked, this, [this] { Include(); });
  connect(IncAllBtn, &QPushButton::clicked, this, [this] { IncludeAll(); });
  connect(ExcludeBtn, &QPushButton::clicked, this, [this] { Exclude(); });
  connect(ExAllBtn, &QPushButton::clicked, this, [this] { ExcludeAll(); });
  connect(DstList, &TDropList::pathsDropped, this, [this](const QStringList& paths) { AddPaths(paths); });
  connect(cbFormat, qOverload<int>(&QComboBox::activated), this, [this](int i) { SetTargetFormat(i); });
  // Refilling clears cbExt, so the selected row is saved first. The list gets the same extensions
  // in a new case, so the same index picks the same extension.
  connect(cbUpperCase, &QCheckBox::toggled, this, [this] {
    const int keep = cbExt->currentIndex();
    FillExtensions();
    cbExt->setCurrentIndex(keep);
  });
  // Kept in step with what is typed; Convert still re-reads the field and trims it.
  connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& text) { outputFolder_ = text; });
  connect(btSelectFolder, &QPushButton::clicked, this, [this] { SelectOutputFolder(); });
  connect(btFormatSettings, &QPushButton::clicked, this, [this] { EditFormatOptions(); });
  connect(btConvert, &QPushButton::clicked, this, [this] { Convert(); });
  // Loads the preset named by the text shown in the combo, whether it was typed or chosen.
  connect(cbPreset, qOverload<int>(&QComboBox::activated), this, [this] { ChoosePreset(cbPreset->currentText()); });
  connect(btSavePreset, &QPushButton::clicked, this, [this] { SavePreset(); });
  connect(btDeletePreset, &QPushButton::clicked, this, [this] { DeletePreset(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ComboBox1, qOverload<int>(&QComboBox::activated), this, [this](int i) { SetSourceFilter(i); });
  connect(SrcCombo->lineEdit(), &QLineEdit::returnPressed, this, [this] { SetSourceFolder(SrcCombo->currentText()); });
  // Going up clears the selection so rows of the old folder are not added. cdUp fails at a root,
  // and then nothing changes.
  connect(SpeedButton1, &QToolButton::clicked, this, [this] {
    SrcList->clearSelection();
    QDir dir(SourceFolder());
    if (dir.cdUp()) SetSourceFolder(dir.absolutePath());
  });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] {
    SrcList->setViewMode(QListView::ListMode);
    SrcList->setFlow(QListView::TopToBottom);
    SrcList->setWrapping(true);
    srcStack_->setCurrentWidget(SrcList);
  });
  connect(SpeedButton3, &QToolButton::clicked, this, [this] { srcStack_->setCurrentWidget(SrcDetails); });
  connect(SpeedButton4, &QToolButton::clicked, this, [this] {
    SrcList->setViewMode(QListView::IconMode);
    srcStack_->setCurrentWidget(SrcList);
  });
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(SrcList), static_cast<QAbstractItemView*>(SrcDetails)})
    connect(v, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
      // Activating a folder opens it in both views; activating a file does nothing here.
      if (srcModel_->isDir(index)) SetSourceFolder(srcModel_->filePath(index));
    });
  connect(SrcList->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { PreviewSourceSelection(); });
  connect(DstList, &QListWidget::currentRowChanged, this, [this](int row) {
    // The row index is valid in sourcePaths_ because both hold one entry per DstList row, in the
    // same order.
    if (cbPreview->isChecked() && row >= 0 && row < sourcePaths_.size()) Preview(sourcePaths_[row]);
  });
  // Turning the preview off clears the image; turning it on shows the current file row, if there
  // is one.
  connect(cbPreview, &QCheckBox::toggled, this, [this](bool on) {
    const int row = DstList->currentRow();
    if (on && row >= 0 && row < sourcePaths_.size())
      Preview(sourcePaths_[row]);
    else
      Preview({});
  });
  connect(&previewWatcher_, &QFutureWatcher<QImage>::finished, this, [this] {
    const QImage image = previewWatcher_.result();
    // A null result clears the label. Stale or failed previews return a null image.
    ImageView1->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
  });
}

// The preview task captures this, so the dialog waits for it before its members go away.
TfmConvert::~TfmConvert() { previewWatcher_.waitForFinished(); }

// Checks Kept, then Text, then the English fallbacks, and returns an empty string when all three
// miss.
QString TfmConvert::Text(const char* key) const {
  std::string text = languages_.Kept(key);
  if (text.empty()) text = languages_.Text(key);
  if (text.empty())
    for (const TFallback& f : kFallbacks)
      if (std::string_view(f.key) == key) text = f.text;
  return QString::fromStdString(text);
}

void TfmConvert::Tell(QMessageBox::Icon icon, const char* key) {
  // Shows the text for key through message, and does nothing when message is empty.
  if (message) message(icon, Text(key));
}

TReplaceAnswer TfmConvert::AskReplace(const TPlannedOutput& output) {
  // The pack text has a %s placeholder, and it is replaced with the target path in native
  // separators.
  const QString text = Q(shell::FormatPackText(Text("Message_Converting_ReplaceQ").toStdString(),
                                               {QDir::toNativeSeparators(Q(output.target)).toStdString()}));
  QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::NoButton, this);
  const std::pair<const char*, TReplaceAnswer> choices[] = {
      {"Message_Converting_Replace", TReplaceAnswer::Replace},
      {"Message_Converting_Skip", TReplaceAnswer::Skip},
      {"Message_Converting_ReplaceAll", TReplaceAnswer::ReplaceAll},
      {"Message_Converting_SkipAll", TReplaceAnswer::SkipAll}};
  std::vector<std::pair<QAbstractButton*, TReplaceAnswer>> buttons;
  for (const auto& [key, answer] : choices)
    buttons.emplace_back(box.addButton(Text(key), QMessageBox::AcceptRole), answer);
  box.setDefaultButton(static_cast<QPushButton*>(buttons[1].first));  // Enter never replaces
  // Escape answers Skip All, so dismissing the box never overwrites a file.
  box.setEscapeButton(buttons[3].first);
  box.exec();
  for (const auto& [button, answer] : buttons)
    if (box.clickedButton() == button) return answer;
  // Reached when no listed button was clicked; in that case nothing is replaced.
  return TReplaceAnswer::SkipAll;
}

void TfmConvert::UpdateCount() {
  // Fills the pack's %d with the row count, so 3 rows give "Files to convert (3):".
  DstLabel->setText(Q(shell::FormatPackText(Text("Convertation_ConFiles").toStdString(),
                                            {static_cast<long long>(DstList->count())})));
}

int TfmConvert::Open(const QStringList& selectedPaths, const QString& currentFolder) {
  // Texts are applied first, so the count that Prepare writes into DstLabel is the last text set
  // there.
  languages_.ApplyTexts("Convert", *this);
  Prepare(selectedPaths, currentFolder);
  return exec();
}

void TfmConvert::Prepare(const QStringList& selectedPaths, const QString& currentFolder) {
  // Bumping the generation and clearing the image drops any preview left from an earlier opening.
  Preview({});
  for (const QString& path : selectedPaths)
    if (!QFileInfo(path).isDir()) AddFile(path);
  UpdateCount();
  SetSourceFolder(currentFolder);
  Edit1->setText(QDir::toNativeSeparators(currentFolder));
  outputFolder_ = Edit1->text();
  ComboBox1->setCurrentIndex(0);
  SetSourceFilter(0);
  // Each opening starts on JPEG and its first extension, even if another format was chosen before.
  SetTargetFormat(tfJPEG);
  options_ = LoadConversionOptions(store_);
  // Keeps the preset name typed before, or selects it if a preset of that name exists.
  FillPresets(cbPreset->currentText());
  // The progress dialog's first showing (style, layout, native window) is paid while
  // the user is still choosing, not in the first moments of the run.
  QTimer::singleShot(0, this, [this] {
    TfmConverting* progress = Progress();
    progress->ensurePolished();
    progress->adjustSize();
    // Asking for the window id makes Qt create the native window now.
    progress->winId();
  });
}

void TfmConvert::done(int result) {
  // Closing empties the list; the next opening fills it from the browser again.
  DstList->clear();
  sourcePaths_.clear();
  sourceRoots_.clear();
  UpdateCount();
  Preview({});
  QDialog::done(result);
}

// ---- Lists -------------------------------------------------------------------------------

bool TfmConvert::AddFile(const QString& path, const QString& root) {
  // Folders and files with no reader return false and are not listed. Any other file returns true,
  // whether it is added or replaces a row.
  const QFileInfo info(path);
  if (info.isDir() || !HasReader(path)) return false;
  const QString full = info.absoluteFilePath();
  QString name = info.fileName();
  // Prefixes a subfolder only for files added from a folder while Keep folder structure is
  // checked.
  if (!root.isEmpty() && cbKeepStructure->isChecked()) {
    // Two files of one name in different subfolders are two outputs here.
    const std::string sub = KeptStructureSubfolder(full.toStdString(), QFileInfo(root).absoluteFilePath().toStdString());
    // For example, if the subfolder is "b", then x.jpg is listed as b/x.jpg in native separators.
    // An empty subfolder leaves the bare name.
    if (!sub.empty()) name = QDir::toNativeSeparators(QString::fromStdString(sub) + QLatin1Char('/') + name);
  }
  // Rows are matched by shown name, ignoring case. A match keeps its row and takes the new path
  // and root, so the last file added under a name wins.
  for (int row = 0; row < DstList->count(); ++row) {
    if (DstList->item(row)->text().compare(name, Qt::CaseInsensitive) == 0) {
      DstList->item(row)->setText(name);
      sourcePaths_[row] = full;
      sourceRoots_[row] = root;
      return true;
    }
  }
  // Appends to all three lists together, which keeps row i of DstList matched to entry i of
  // sourcePaths_ and sourceRoots_.
  DstList->addItem(name);
  sourcePaths_.append(full);
  sourceRoots_.append(root);
  return true;
}

void TfmConvert::AddFolder(const QString& folder, bool subfolders) {
  QStringList files;
  // Hidden files are included. With subfolders set, every level below is walked.
  QDirIterator it(folder, QDir::Files | QDir::Hidden,
                  subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
  while (it.hasNext()) files << it.next();
  // The order a reader expects: folder by folder, names as the browser sorts them.
  std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
    // Compares full paths, so files group by folder and then sort by name, ignoring case.
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  // Each file gets this folder as its root, which AddFile uses to work out the kept subfolder.
  for (const QString& f : files) AddFile(f, folder);
}

void TfmConvert::AddPaths(const QStringList& paths) {
  for (const QString& path : paths) {
    // A dropped folder always adds its own files; the check box only decides whether its
    // subfolders are walked too.
    if (QFileInfo(path).isDir())
      AddFolder(path, cbFolders->isChecked());
    else
      AddFile(path);
  }
  UpdateCount();
}

QStringList TfmConvert::SourceRows(bool selectedOnly) const {
  // Reads the rows the model holds under the folder shown now, in model order.
  const QModelIndex root = SrcList->rootIndex();
  QStringList paths;
  for (int row = 0; row < srcModel_->rowCount(root); ++row) {
    const QModelIndex index = srcModel_->index(row, 0, root);
    // Selection is read from the shared selection model, so this works whichever view is showing.
    if (selectedOnly && !SrcList->selectionModel()->isSelected(index)) continue;
    paths << srcModel_->filePath(index);
  }
  return paths;
}

void TfmConvert::Include() {
  // With nothing selected, the list and its count stay unchanged.
  if (!SrcList->selectionModel()->hasSelection()) return;
  const QStringList rows = SourceRows(true);
  for (const QString& path : rows) {
    if (QFileInfo(path).isDir()) {
      // Unlike a drop, a selected folder is added only when the check box is on, and then always
      // with its subfolders.
      if (cbFolders->isChecked()) AddFolder(path, true);
    } else {
      AddFile(path);
    }
  }
  UpdateCount();
}

void TfmConvert::IncludeAll() {
  // AddFile rejects folders and files without a reader, so only readable files of the shown folder
  // are added.
  for (const QString& path : SourceRows(false)) AddFile(path);  // folders are not added
  UpdateCount();
}

void TfmConvert::Exclude() {
  // Walks from the end so that removing a row does not shift the indices still to be visited.
  for (int row = DstList->count() - 1; row >= 0; --row) {
    if (!DstList->item(row)->isSelected()) continue;
    // takeItem hands the item over to the caller, and deleting it frees it.
    delete DstList->takeItem(row);
    sourcePaths_.removeAt(row);
    sourceRoots_.removeAt(row);
  }
  UpdateCount();
}

void TfmConvert::ExcludeAll() {
  DstList->clear();
  sourcePaths_.clear();
  sourceRoots_.clear();
  UpdateCount();
}

void TfmConvert::SetSourceFolder(const QString& folder) {
  // An empty path or one that is not a folder leaves both views where they are.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  const QString path = QFileInfo(folder).absoluteFilePath();
  srcModel_->setRootPath(path);
  const QModelIndex root = srcModel_->index(path);
  // Both views get the same root, so switching between list and details keeps the folder.
  SrcList->setRootIndex(root);
  SrcDetails->setRootIndex(root);
  SrcCombo->setEditText(QDir::toNativeSeparators(path));
}

// The folder shown is the root of SrcList; both views share that root.
QString TfmConvert::SourceFolder() const { return srcModel_->filePath(SrcList->rootIndex()); }

void TfmConvert::SetSourceFilter(int index) {
  const auto& rows = SourceFilters();
  // Indices outside the table, such as -1 from an empty combo, are ignored.
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  srcModel_->setNameFilters(QString::fromLatin1(rows[static_cast<size_t>(index)].patterns).split(QLatin1Char(';')));
}

void TfmConvert::SetTargetFormat(int index) {
  cbFormat->setCurrentIndex(index);
  FillExtensions();
  // Selects the first extension, or none when the format has no extensions.
  cbExt->setCurrentIndex(cbExt->count() > 0 ? 0 : -1);
}

void TfmConvert::FillExtensions() {
  cbExt->clear();
  // With no format row for the current index, the extension list stays empty.
  const TTargetFormatRow* row = FindTargetFormat(cbFormat->currentIndex());
  if (!row) return;
  for (std::string_view ext : row->extensions) {
    const QString e = Q(ext);
    // The extension case follows the check box when the list is built, so toggling the box
    // rebuilds the list.
    cbExt->addItem(cbUpperCase->isChecked() ? e.toUpper() : e);
  }
}

// ---- Preview -------------------------------------------------------------------------------

void TfmConvert::PreviewSourceSelection() {
  // Does nothing while preview is off or when no row is current.
  if (!cbPreview->isChecked()) return;
  const QModelIndex index = SrcList->selectionModel()->currentIndex();
  if (!index.isValid()) return;
  const QString path = srcModel_->filePath(index);
  // Folders and files with no reader clear the preview instead of loading.
  Preview(!srcModel_->isDir(index) && HasReader(path) ? path : QString());
}

void TfmConvert::Preview(const QString& path) {
  // Every call starts a new generation, even one that clears. A task queued for an older
  // generation finds it changed and returns an empty image without loading.
  ++previewGeneration_;
  ImageView1->setPixmap(QPixmap());
  if (path.isEmpty()) return;
  // Decoded off the interface thread; an embedded thumbnail is enough where a file has one.
  const unsigned generation = previewGeneration_;
  previewWatcher_.setFuture(QtConcurrent::run([path, generation, this]() -> QImage {
    // The check happens only before loading starts, so a queued task that is already stale skips
    // the decoding.
    if (generation != previewGeneration_) return {};
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params.GetThumbnail = true;
    io.LoadFromFile(path.toStdString());
    // An aborted load or a bitmap with no width gives an empty image, which clears the label.
    if (io.Aborting || bitmap.Width() <= 0) return {};
    auto shown = platform::MakeDisplayImage(std::move(bitmap), true);
    if (!shown || shown->IsEmpty()) return {};
    // copy() returns a deep copy, so the result shares no pixels with shown, which is destroyed
    // when the lambda returns.
    return platform::ScaleDownToFit(shown->image, kPreviewSize - 4, kPreviewSize - 4).copy();
  }));
}

// ---- Output folder, options --------------------------------------------------------------

browser::TfmChooseDir* TfmConvert::FolderChooser() {
  // Created on first use, parented to this dialog, and reused for every later call.
  if (!chooser_) chooser_ = new browser::TfmChooseDir(&languages_, this);
  return chooser_;
}

void TfmConvert::SelectOutputFolder() {
  browser::TfmChooseDir* chooser = FolderChooser();
  languages_.ApplyTexts("Folder Selection", *chooser);
  // Cancel keeps the folder chosen before (or the one typed).
  if (chooser->Choose(SourceFolder())) Edit1->setText(QDir::toNativeSeparators(chooser->ChosenFolder()));
}

TfmFormatOptions* TfmConvert::FormatOptionsDialog() {
  // Created once on first use and reused; the dialog owns it.
  if (!formatOptions_) formatOptions_ = new TfmFormatOptions(store_, this);
  return formatOptions_;
}

void TfmConvert::EditFormatOptions() {
  TfmFormatOptions* dlg = FormatOptionsDialog();
  languages_.ApplyTexts("Convert Options", *dlg);
  const int format = cbFormat->currentIndex();
  // Without a valid format there is nothing to edit, and no dialog is shown.
  if (!FindTargetFormat(format)) return;
  // Receives options_ (loaded in Prepare) together with the current format. Convert later sends
  // options_ with the request.
  dlg->Edit(options_, static_cast<TTargetFormat>(format));
}

// ---- The run -------------------------------------------------------------------------------

TfmConverting* TfmConvert::Progress() {
  // Created once and reused. Prepare's timer also calls this, so the first run finds the dialog
  // ready.
  if (!progress_) progress_ = new TfmConverting(languages_, this);
  return progress_;
}

void TfmConvert::Convert() {
  outputFolder_ = Edit1->text().trimmed();
  const QString extension = cbExt->currentText();
  const int format = cbFormat->currentIndex();
  TfmConverting* progress = Progress();
  languages_.ApplyTexts("Convert Processing", *progress);

  bool told = false;
  // Walks from the end so that removeAt keeps the remaining indices valid. The user is told once,
  // however many files are gone.
  for (int row = static_cast<int>(sourcePaths_.size()) - 1; row >= 0; --row) {
    if (QFileInfo(sourcePaths_[row]).isFile()) continue;
    if (!told) Tell(QMessageBox::Information, "Message_Converting_AbsentFiles");
    told = true;
    delete DstList->takeItem(row);
    sourcePaths_.removeAt(row);
    sourceRoots_.removeAt(row);
    UpdateCount();
  }
  // Each failed check shows its message and returns before anything is written.
  if (DstList->count() == 0) return Tell(QMessageBox::Critical, "Message_Converting_NoFiles");
  if (!FindTargetFormat(format)) return Tell(QMessageBox::Critical, "Message_Converting_Format");
  if (extension.isEmpty()) return Tell(QMessageBox::Critical, "Message_Converting_Extension");
  if (outputFolder_.isEmpty()) return Tell(QMessageBox::Critical, "Message_Converting_Folder");
  const QFileInfo folder(outputFolder_);
  // A folder that already exists passes. Otherwise a single mkdir is tried.
  if (!folder.isDir() && !QDir().mkdir(outputFolder_))  // one level: its parent must exist
    return Tell(QMessageBox::Critical, "Message_Converting_CantCreateFolder");

  std::shared_ptr<const std::vector<editing::TOperationStep>> steps;
  if (!edSteps->text().trimmed().isEmpty()) {
    try {
      // The steps are parsed once and shared through a shared_ptr. The edit lambda holds its own
      // reference, so the steps live as long as the request.
      steps = std::make_shared<const std::vector<editing::TOperationStep>>(
          editing::ParseOperations(edSteps->text().trimmed().toStdString()));
    } catch (const std::invalid_argument& e) {
      if (message)
        message(QMessageBox::Critical,
                Q(shell::FormatPackText(Text("Message_Converting_Steps").toStdString(), {std::string(e.what())})));
      // A parse error stops the run after showing the message; no file is converted.
      return;
    }
  }

  TConversionRequest request;
  for (const QString& path : sourcePaths_) request.sources.push_back(path.toStdString());
  // When Keep folder structure is off, subfolders stays empty. When it is on, it holds one entry
  // per source, empty for files with no root.
  if (cbKeepStructure->isChecked()) {
    for (qsizetype i = 0; i < sourcePaths_.size(); ++i) {
      const QString& root = sourceRoots_[i];
      request.subfolders.push_back(root.isEmpty() ? std::string()
                                                  : KeptStructureSubfolder(sourcePaths_[i].toStdString(),
                                                                           QFileInfo(root).absoluteFilePath().toStdString()));
    }
  }
  // The request always carries '/' separators, whatever was typed.
  request.outputFolder = QDir::fromNativeSeparators(outputFolder_).toStdString();
  request.targetExtension = extension.toStdString();
  request.targetFormat = static_cast<TTargetFormat>(format);
  request.options = options_;
  // A jobs value of 0 means one job per hardware thread, and at least 1.
  request.jobs = jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
  if (steps) {
    // The cores the files running at once leave go to each file's edit.
    const unsigned atOnce = std::max(1u, std::min<unsigned>(request.jobs, static_cast<unsigned>(request.sources.size())));
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency() / atOnce);
    request.edit = [steps, threads](TPxBitmap& image, TIOParamsVals&) {
      editing::TEditContext ctx;
      ctx.threads = threads;
      return editing::ApplyOperations(*steps, image, ctx);
    };
  }
  // Planned and asked on the run's thread, so the window never waits for the stat of
  // every source and output; each question still comes to the window, before anything
  // is written.
  if (askReplace) request.replaceExisting = askReplace;
  // The source list stops following its folder while the run writes (often into that
  // very folder): each output, and each partial file before it, would make the list
  // sort and lay out again on the window's thread. It is listed afresh afterwards.
  srcModel_->setOption(QFileSystemModel::DontWatchForChanges, true);
  progress->Run(std::move(request));
  // Watching is turned on again only after Run returns.
  srcModel_->setOption(QFileSystemModel::DontWatchForChanges, false);
  const QString shown = SourceFolder();
  // Setting the root to empty and then back makes the model list the folder again, so the outputs
  // written during the run show up.
  srcModel_->setRootPath(QString());
  SetSourceFolder(shown);
}

// ---- Presets -------------------------------------------------------------------------------

void TfmConvert::FillPresets(const QString& current) {
  // Rebuilds the list from the store each time, so it shows saves and deletes made just before.
  cbPreset->clear();
  for (const std::string& name : PresetNames(store_)) cbPreset->addItem(QString::fromStdString(name));
  // The match ignores case. With no match, the index is -1, and the typed text is put back below.
  cbPreset->setCurrentIndex(cbPreset->findText(current, Qt::MatchFixedString));
  if (cbPreset->currentIndex() < 0) cbPreset->setEditText(current);
}

void TfmConvert::ChoosePreset(const QString& name) {
  const auto preset = LoadPreset(store_, name.toStdString());
  // An unknown name changes nothing.
  if (!preset) return;
  edSteps->setText(QString::fromStdString(preset->steps));
  // The steps are always taken from the preset. The format changes only when the preset names a
  // known one, and the extension only when cbExt lists it, ignoring case; otherwise the format's
  // first extension stays.
  if (const TTargetFormatRow* row = FindTargetFormat(preset->format)) {
    SetTargetFormat(row->index);
    const int ext = cbExt->findText(QString::fromStdString(preset->extension), Qt::MatchFixedString);
    if (ext >= 0) cbExt->setCurrentIndex(ext);
  }
}

bool TfmConvert::SavePreset() {
  const QString name = cbPreset->currentText().trimmed();
  // Format and extension stay empty when no format row matches the current index.
  TConversionPreset preset{name.toStdString(), edSteps->text().trimmed().toStdString(), {}, {}};
  if (const TTargetFormatRow* row = FindTargetFormat(cbFormat->currentIndex())) {
    preset.format = std::string(row->cliName);
    preset.extension = cbExt->currentText().toStdString();
  }
  // The name is checked only after the preset is built; an invalid name shows a message and saves
  // nothing.
  if (!IsValidPresetName(preset.name)) {
    Tell(QMessageBox::Critical, "Message_Converting_PresetName");
    return false;
  }
  const bool saved = conversion::SavePreset(store_, preset);
  // Refilling reselects the saved name, and keeps it typed even when saving failed.
  FillPresets(name);
  return saved;
}

bool TfmConvert::DeletePreset() {
  const bool deleted = conversion::DeletePreset(store_, cbPreset->currentText().trimmed().toStdString());
  // The edit text is cleared whether or not a preset was deleted.
  FillPresets(QString());
  return deleted;
}

// ---- Texts ---------------------------------------------------------------------------------

void TfmConvert::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

void TfmConvert::SetControlCaption(std::string_view control, std::string_view text) {
  // Looks up control by name inside this dialog and gives it text.
  platform::SetWidgetCaption(*this, control, text);
}

}  // namespace px::conversion::dialog
