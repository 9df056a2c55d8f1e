/*
 * Builds and runs the browser's main window: an address combo over a vertical splitter holding the
 * folder tree, the list/details and thumbnail pages, and a collapsible navigator panel, with menus
 * fed from one shared command list. The tree drives the file list model through SetFolder, and the
 * model's refill, batch and change signals drive selection keeping, thumbnail filling and, through
 * NavigateTo, which file the attached viewer opens. The selectionSource_ flag marks whether a list
 * selection change counts as the user's and so may open a file; programmatic changes mostly clear
 * it around their work and set it again after. Thumbnails are a filtered copy of the list, mapped
 * back to list rows through the ascending thumbToList_ vector.
 */
#include "browser/main_window.h"

#include <algorithm>
#include <optional>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QVBoxLayout>

#include "browser/command_group.h"
#include "browser/commands.h"
#include "browser/file_cursor.h"
#include "browser/list_layout.h"
#include "codecs/io/detect.h"
#include "platform/qt/folder_icons.h"
#include "platform/qt/key_table.h"
#include "platform/qt/screen_saver.h"
#include "platform/registry/registry_store.h"
#include "shell/list_sort.h"
#include "viewer/menus.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"
#include "viewer/zoom.h"

namespace px::browser {

using viewer::AddCommands;
using viewer::SubMenu;

namespace {

// Builds the QString from the view's pointer and explicit length, so the view needs no terminating
// zero.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Focus first, then selection: the selection handler reads the focused item.
class TListSelectionModel : public QItemSelectionModel {
 public:
  using QItemSelectionModel::QItemSelectionModel;
  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    // NoUpdate moves only the current index; a NoUpdate command makes no selection change at all,
    // which FocusListItemQuietly relies on.
    QItemSelectionModel::setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (command != QItemSelectionModel::NoUpdate) select(index, command);
  }
};

// The navigator panel's size bar; a click on its middle 60 % collapses or opens the panel.
class THotSpotBar : public QWidget {
 public:
  explicit THotSpotBar(QWidget* parent, std::function<void()> clicked) : QWidget(parent), clicked_(std::move(clicked)) {
    setFixedHeight(7);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The middle three fifths of the bar; e.g. a 200-pixel-wide bar has its hot spot from x 40, 120
  // pixels wide.
  QRect HotSpot() const { return QRect(width() / 5, 0, width() * 3 / 5, height()); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    const QRect h = HotSpot();
    p.fillRect(h.adjusted(0, 1, 0, -1), palette().color(QPalette::Mid));
    p.setPen(palette().color(QPalette::Light));
    // Grip dots every 4 pixels along the middle row of the hot spot.
    for (int x = h.left() + 4; x < h.right() - 2; x += 4) p.drawPoint(x, height() / 2);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Presses outside the hot spot do nothing.
    if (HotSpot().contains(e->position().toPoint()) && clicked_) clicked_();
  }

 private:
  std::function<void()> clicked_;
};

}  // namespace

TfmMainForm::TfmMainForm(viewer::TAppContext& app, QWidget* parent) : QMainWindow(parent), app_(app) {
  setObjectName(QStringLiteral("TfmMainForm"));
  setWindowTitle(QStringLiteral("Pictoralynx "));
  commands_ = new platform::TCommandList(this);
  // Shared through the app context so other windows run the same commands.
  app_.commands = commands_;
  // Commands exist before the widgets and menus that refer to them, and the command groups connect
  // last, once the widgets they act on exist.
  BuildCommands();
  BuildWidgets();
  BuildMenus();
  ConnectCommands();
  slideTimer_.setInterval(5000);
  thumbnailHold_.setSingleShot(true);
  thumbnailHold_.setInterval(1500);
  // When the hold runs out, thumbnails load even if no picture was shown meanwhile.
  connect(&thumbnailHold_, &QTimer::timeout, this, [this] { thumbs_->Model()->Hold(false); });
  // Creation handler: texts, flags, then the settings.
  ApplyLanguage();
  selectionSource_ = false;
  // initialFill_ keeps OnListFilled and OnFolderChanged from navigating while the settings are
  // applied and the first listing arrives.
  initialFill_ = true;
  shell::ApplyToMainWindow(app_.settings, *this);
}

TfmMainForm::~TfmMainForm() = default;

void TfmMainForm::BuildCommands() {
  CreateCommands(*commands_);
  for (QAction* a : commands_->Actions()) addAction(a);
  // Undo and Redo start disabled, as nothing has been edited yet.
  commands_->SetEnabled("actUndo", false);
  commands_->SetEnabled("actRedo", false);
}

void TfmMainForm::BuildWidgets() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  addressPanel_ = new QWidget(central);
  addressPanel_->setObjectName(QStringLiteral("Panel4"));
  addressPanel_->setFixedHeight(26);
  auto* al = new QVBoxLayout(addressPanel_);
  al->setContentsMargins(1, 1, 1, 1);
  address_ = new QComboBox(addressPanel_);
  address_->setObjectName(QStringLiteral("ShellCombo1"));
  address_->setEditable(true);
  address_->setInsertPolicy(QComboBox::NoInsert);
  al->addWidget(address_);
  layout->addWidget(addressPanel_);
  // The combo box leaves Enter alone when it inserts nothing; its line edit reports it.
  connect(address_->lineEdit(), &QLineEdit::returnPressed, this, [this] { AddressEntered(); });
  // Picking an entry from the drop-down goes the same way as Enter.
  connect(address_, &QComboBox::activated, this, [this] { AddressEntered(); });

  splitter_ = new QSplitter(Qt::Vertical, central);
  splitter_->setObjectName(QStringLiteral("Splitter1"));
  // No panel can be dragged to zero height; the navigator closes through its own bar instead.
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(3);
  layout->addWidget(splitter_, 1);

  folderPanel_ = new QWidget(splitter_);
  folderPanel_->setObjectName(QStringLiteral("Panel1"));
  auto* fl = new QVBoxLayout(folderPanel_);
  fl->setContentsMargins(0, 0, 0, 2);
  tree_ = new QTreeView(folderPanel_);
  tree_->setObjectName(QStringLiteral("ShellTree1"));
  treeModel_ = new QFileSystemModel(this);
  // Hidden folders are listed too; files are not.
  treeModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
  treeModel_->setReadOnly(true);
  treeModel_->setIconProvider(platform::FolderTreeIcons());
  treeModel_->setRootPath(QStringLiteral("/"));
  // A folder listing that began before a folder was made can arrive after it and drop the
  // folder's node; the view would then move to a neighbour and the browser with it. Keep the
  // folder while it exists. Connected before the view's own handlers so that it runs first.
  connect(treeModel_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex& parent, int first, int last) {
    // Walks up from the current node: when it or one of its ancestors is among the rows about to
    // go, and the current folder still exists on disk, its path is kept.
    for (QModelIndex i = tree_->currentIndex(); i.isValid(); i = i.parent()) {
      if (i.parent() != parent || i.row() < first || i.row() > last) continue;
      const QString path = treeModel_->filePath(tree_->currentIndex());
      if (QFileInfo(path).isDir()) keptTreeFolder_ = path;
      break;
    }
  });
  connect(treeModel_, &QAbstractItemModel::rowsRemoved, this, [this] {
    if (keptTreeFolder_.isEmpty()) return;
    // Deferred so the view finishes its own handling of the removal first.
    QTimer::singleShot(0, this, [this] {
      const QModelIndex index = QFileInfo(keptTreeFolder_).isDir() ? treeModel_->index(keptTreeFolder_) : QModelIndex();
      if (index.isValid()) tree_->setCurrentIndex(index);
      // Cleared before the fallback call, because OnTreeCurrentChanged ignores every change while
      // a folder is kept.
      keptTreeFolder_.clear();
      if (!index.isValid()) OnTreeCurrentChanged(tree_->currentIndex());  // it went meanwhile
    });
  });
  tree_->setModel(treeModel_);
  for (int c = 1; c < treeModel_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setHeaderHidden(true);
  // The tree's top items are the entries of the file system root.
  tree_->setRootIndex(treeModel_->index(QStringLiteral("/")));
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fl->addWidget(tree_);
  // The model lists folders in the background; show the current one once it is there.
  connect(treeModel_, &QFileSystemModel::directoryLoaded, this, [this] {
    if (tree_->currentIndex().isValid()) tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
  });
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnTreeCurrentChanged(current); });

  pages_ = new QTabWidget(splitter_);
  pages_->setObjectName(QStringLiteral("RzPageControl1"));
  pages_->setDocumentMode(true);
  fileModel_ = new platform::TFileListModel(this);
  listSelection_ = new TListSelectionModel(fileModel_, this);
  listStack_ = new QStackedWidget(pages_);
  listStack_->setObjectName(QStringLiteral("tsList"));
  list_ = new QListView(listStack_);
  list_->setObjectName(QStringLiteral("ShellList1"));
  list_->setModel(fileModel_);
  list_->setSelectionModel(listSelection_);
  list_->setViewMode(QListView::ListMode);
  list_->setFlow(QListView::TopToBottom);
  list_->setWrapping(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(true);
  list_->setWordWrap(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setLayoutMode(QListView::Batched);
  details_ = new QTreeView(listStack_);
  details_->setObjectName(QStringLiteral("ShellListDetails"));
  details_->setModel(fileModel_);
  details_->setSelectionModel(listSelection_);
  details_->setRootIsDecorated(false);
  details_->setUniformRowHeights(true);
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FitDetailsColumns(details_);
  listStack_->addWidget(list_);
  listStack_->addWidget(details_);
  thumbs_ = new platform::TThumbnailView(pages_);
  thumbs_->setObjectName(QStringLiteral("MultiImageView1"));
  pages_->addTab(listStack_, tr("List"));
  pages_->addTab(thumbs_, tr("Thumbnails"));
  connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
    // The tabs run the commands rather than switching pages themselves; the mode checks stop a tab
    // change made by one of those commands from running it twice.
    if (page == 1 && !ThumbnailsMode()) commands_->Execute("actThumbnails");
    if (page == 0 && ThumbnailsMode()) commands_->Execute("actList");
  });

  navigatorPanel_ = new QWidget(splitter_);
  navigatorPanel_->setObjectName(QStringLiteral("RzSizePanel2"));
  auto* nl = new QVBoxLayout(navigatorPanel_);
  nl->setContentsMargins(0, 0, 0, 0);
  nl->setSpacing(0);
  nl->addWidget(new THotSpotBar(navigatorPanel_, [this] {
    // A click toggles the panel and records it; the height is stored only when the panel opens,
    // from its height at that moment.
    SetNavigatorCollapsed(!navigatorCollapsed_);
    app_.settings.NavigatorClosed = navigatorCollapsed_;
    if (!navigatorCollapsed_) app_.settings.NavigatorHeight = navigatorPanel_->height();
  }));
  navigator_ = new platform::TNavigatorView(navigatorPanel_);
  navigator_->setObjectName(QStringLiteral("pnNavigator"));
  navigator_->setToolTip(tr("Navigator Panel"));
  nl->addWidget(navigator_, 1);
  // Hovering gives the navigator the focus so its keys reach the viewer.
  connect(navigator_, &platform::TNavigatorView::mouseEntered, this, [this] { navigator_->setFocus(); });
  connect(navigator_, &platform::TNavigatorView::keyPressed, this, [this](int key, Qt::KeyboardModifiers mods) {
    if (viewer_) viewer_->HandleNavigationKey(key, mods);
  });
  connect(navigator_, &platform::TNavigatorView::wheelTurned, this,
          [this](int delta, Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
            if (!viewer_) return;
            // Shift or the middle button make the wheel zoom in the viewer; a plain wheel steps
            // through files, a negative delta going to the next file.
            viewer_->ImageView()->SetWheelZoom(false);
            if (mods == Qt::ShiftModifier || buttons == Qt::MiddleButton)
              viewer_->ImageView()->SetWheelZoom(true);
            else
              NavigateTo(delta < 0 ? QStringLiteral("next") : QStringLiteral("previous"));
          });
  // Only the file pages grow with the window; tree and navigator keep their heights.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setStretchFactor(2, 0);
  setCentralWidget(central);

  stFileNum_ = new QLabel(this);
  stFileNum_->setObjectName(QStringLiteral("stFileNum"));
  stFileSelected_ = new QLabel(this);
  stFileSelected_->setObjectName(QStringLiteral("stFileSelected"));
  // Hidden until two or more files are selected; UpdateSelectionCount shows it.
  stFileSelected_->setVisible(false);
  statusBar()->addWidget(stFileNum_);
  statusBar()->addWidget(stFileSelected_);

  connect(listSelection_, &QItemSelectionModel::selectionChanged, this, [this] { OnListSelectionChanged(); });
  connect(thumbs_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnThumbnailSelectionChanged(); });
  // Rows replaced (a batch of a listing, a refresh) keep the selection by name; rows
  // added or removed for a change on disk keep it by themselves. Neither opens a file.
  connect(fileModel_, &platform::TFileListModel::aboutToRefill, this, [this] { KeepSelection(); });
  connect(fileModel_, &platform::TFileListModel::partListed, this, [this] {
    RestoreSelection();
    // While a file shown ahead waits for its listing, each batch scrolls the restored focus into
    // view.
    if (!pendingFile_.isEmpty()) ScrollFocusedIntoView();
  });
  connect(fileModel_, &platform::TFileListModel::listFilled, this, [this] {
    RestoreSelection();
    OnListFilled();
  });
  connect(fileModel_, &platform::TFileListModel::folderChanged, this, [this] { OnFolderChanged(); });
  connect(fileModel_, &platform::TFileListModel::aboutToApplyChanges, this, [this] {
    // Changes from disk are applied with selectionSource_ off, so rows added or removed open no
    // file; the flag is put back in changesApplied.
    keptSource_ = selectionSource_;
    selectionSource_ = false;
  });
  connect(fileModel_, &platform::TFileListModel::changesApplied, this, [this] {
    selectionSource_ = keptSource_;
    if (ThumbnailsMode()) {
      // In thumbnails mode the thumbnails are rebuilt from the changed list and the focused file's
      // thumbnail is selected again.
      FillThumbnails();
      const int thumb = ListToThumb(FocusedIndex());
      if (thumb >= 0) thumbs_->SelectRow(thumb);
    }
  });
  connect(fileModel_, &platform::TFileListModel::filesRemoved, this, [this](const QStringList& names) {
    if (!viewer_ || viewer_->State().CurrentFileName.isEmpty()) return;
    const QFileInfo shown(viewer_->State().CurrentFileName);
    // Only a removal, in the shown folder, of the very file on screen clears the viewer.
    if (shown.absolutePath() == fileModel_->Folder() && names.contains(shown.fileName())) viewer_->ClearViewer();
  });
  connect(fileModel_, &platform::TFileListModel::filesAdded, this,
          [this](const QStringList& names) { OnFilesChanged(names, {}); });
  connect(fileModel_, &platform::TFileListModel::filesRewritten, this,
          [this](const QStringList& names) { OnFilesChanged({}, names); });

  // The Details columns sort; the order is kept in the settings.
  {
    const shell::TListSort sort = shell::LoadListSort(reg::UserRegistry());
    fileModel_->SetSortOrder({static_cast<platform::TSortKey>(sort.column), sort.descending});
    // The stored column and direction reach the model and the header indicator before sorting is
    // enabled, so enabling it sorts in the stored order.
    details_->header()->setSortIndicator(sort.column, sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    details_->header()->setSortIndicatorShown(true);
    details_->setSortingEnabled(true);
    connect(fileModel_, &platform::TFileListModel::sortOrderChanged, this, [this] {
      const platform::TSortOrder order = fileModel_->SortOrder();
      // A failure to store the order is only logged.
      if (!shell::SaveListSort({static_cast<int>(order.key), order.descending}, reg::UserRegistry()))
        qWarning("Pictoralynx: the list order could not be saved");
    });
  }

  // Both views and their viewports are filtered: keys arrive at the view, mouse events at the
  // viewport, and eventFilter tells them apart.
  for (QWidget* w : {static_cast<QWidget*>(list_), static_cast<QWidget*>(details_), static_cast<QWidget*>(thumbs_)}) {
    w->installEventFilter(this);
    static_cast<QAbstractItemView*>(w)->viewport()->installEventFilter(this);
  }
}

void TfmMainForm::BuildMenus() {
  auto& c = *commands_;
  QMenuBar* bar = menuBar();
  auto top = [&](const char* name, const char* title) {
    // Each top menu gets an object name so language packs can caption it.
    QMenu* m = bar->addMenu(QString::fromUtf8(title));
    m->setObjectName(QString::fromLatin1(name));
    return m;
  };
  AddCommands(top("mnuFile", "&File"), c,
              {"actOpen", "actURL", "actSave", "-", "actSelectSource", "actAquire", "-", "actSelectAllFiles",
               "actClearFileSelection", "actInvertFileSelection", "-", "actPrinterSetup", "actPrint", "-", "actExit"});
  QMenu* edit = top("mnuEdit", "&Edit");
  AddCommands(edit, c,
              {"actUndo", "actRedo", "-", "actCopyImage", "actPasteImage", "-", "actConvertFileFormat", "actRotate",
               "actResample", "-", "actCrop", "actRemoveRedEyes", "-"});
  viewer::AddEffectMenus(edit, c, viewer::kBrowserEffectMenus);
  QMenu* view = top("mnuView", "&View");
  AddCommands(SubMenu(view, "mnuShowHide", "Show\\Hide"), c,
              {"actFolders", "actAddress", "-", "actViewer", "actToolBar", "actStatusBar", "-", "actMultiPage"});
  view->addSeparator();
  AddCommands(SubMenu(view, "mnuZoom", "Zoom"), c,
              {"actNormalZoom", "actAutoZoom", "actAutoShrink", "actFitWidth", "actFitHeight", "actZoomLock", "-",
               "actZoomTo"});
  AddCommands(view, c,
              {"-", "actFullScreen", "-", "actSlideShow", "-", "actThumbnails", "actList", "actDetails", "-", "actLSAutomatic",
               "actRSAutomatic"});
  QMenu* tools = top("mnuTools", "&Tools");
  AddCommands(SubMenu(tools, "mnuFavorites", "Favorites"), c, {"actAddToFavorites", "actOrganizeFavorites"});
  tools->addSeparator();
  AddCommands(SubMenu(tools, "mnuSetWallpaper", "Set Wallpaper"), c, {"actSetCentered", "actSetTiled", "actSetStreched"});
  tools->addSeparator();
  AddCommands(SubMenu(tools, "mnuSelection", "Selection"), c,
              {"actScroll", "-", "actRectSelect", "actPolySelect", "actElleptSelect", "actLassoSelect", "actMagicSelect",
               "-", "actClearSelect"});
  AddCommands(tools, c, {"-", "actOptions"});
  AddCommands(top("mnuHelp", "&Help"), c,
              {"actHelp", "-", "actWebsite", "actFAQ", "actSupportCenter", "actSupportForum", "-", "actAbout"});

  // File context menu (list and thumbnails).
  filePopup_ = new QMenu(this);
  filePopup_->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* view1 = filePopup_->addAction(tr("View"));
  view1->setObjectName(QStringLiteral("mnuOpenViewer"));
  // View only acts when the viewer is hidden, and then shows it through actViewer.
  connect(view1, &QAction::triggered, this, [this] {
    if (!app_.settings.VVisible) commands_->Execute("actViewer");
  });
  AddCommands(filePopup_, c,
              {"actAddToFavorites", "-", "actSlideShow", "-", "actConvertFileFormat", "-", "actCutFiles", "actCopyFiles",
               "actPasteFiles", "actDeleteFiles", "-", "actCopyTo", "actMoveTo", "-", "actPrint", "-"});
  QMenu* wall = SubMenu(filePopup_, "mnuSetWallpaperFile", "Set Wallpaper");
  AddCommands(wall, c, {"actSetCentered", "actSetTiled", "actSetStreched"});
  AddCommands(filePopup_, c, {"-", "actThumbnails", "actList", "actDetails", "-"});
  QAction* props = filePopup_->addAction(tr("Properties..."));
  props->setObjectName(QStringLiteral("mnuPropertiesWFile"));
  props->setEnabled(false);  // file properties come with the file operations
  // One popup serves all three file views, placed at the click in the viewport's coordinates.
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(details_),
                               static_cast<QAbstractItemView*>(thumbs_)}) {
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& pos) { filePopup_->popup(v->viewport()->mapToGlobal(pos)); });
  }

  // Folder context menu (tree). Its verbs come with the file operations.
  folderPopup_ = new QMenu(this);
  folderPopup_->setObjectName(QStringLiteral("PopupMenu2"));
  // Every tree popup entry is created disabled.
  auto disabled = [this](const char* name, const QString& text) {
    QAction* a = folderPopup_->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    a->setEnabled(false);
  };
  disabled("mnuFolderNew", tr("New Folder"));
  folderPopup_->addSeparator();
  disabled("mnuAddFolderToFavorites1", tr("Add Folder To Favorites"));
  folderPopup_->addSeparator();
  disabled("mnuFolderCut", tr("Cut"));
  disabled("mnuFolderCopy", tr("Copy"));
  disabled("mnuFolderPaste", tr("Paste"));
  disabled("mnuFolderDelete", tr("Delete"));
  folderPopup_->addSeparator();
  disabled("mnuFolderProperties", tr("Properties"));
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = tree_->indexAt(pos);
    // The folder under the pointer, or the browsed folder when the click hits empty space, is
    // remembered for the popup's actions.
    contextFolder_ = index.isValid() ? treeModel_->filePath(index) : TreeFolder();
    folderPopup_->popup(tree_->viewport()->mapToGlobal(pos));
  });
}

void TfmMainForm::ConnectCommands() {
  groups_ = MakeCommandGroups(*this);
  // Each group binds its handlers to the commands once.
  for (const auto& group : groups_) group->Connect(*commands_);
}

void TfmMainForm::AttachViewer(viewer::TfmViewer* viewer) {
  viewer_ = viewer;
  connect(viewer, &viewer::TfmViewer::imageShown, this, [this] {
    // When the viewer shows a picture or clears, the list's held batches and the held thumbnails
    // are released; both are held while a file opens ahead.
    fileModel_->HoldBatches(false);
    ReleaseThumbnails();
  });
  connect(viewer, &viewer::TfmViewer::viewerCleared, this, [this] {
    fileModel_->HoldBatches(false);
    ReleaseThumbnails();
  });
  // A collapsed navigator gets no view; SetNavigatorCollapsed links it when it opens.
  if (!navigatorCollapsed_) navigator_->SetView(viewer->ImageView());
  for (const auto& group : groups_) group->ViewerAttached(*viewer);
}

// ---- Language ---------------------------------------------------------------------------

void TfmMainForm::ApplyLanguage() {
  // Pack texts reach this window's controls through the ITextTarget methods below.
  app_.languages.ApplyTexts("Browser", *this);
  // Two zoom captions live among the kept texts.
  if (!app_.languages.Kept("Menu_Service_AutoZoom").empty())
    commands_->SetCaption("actAutoZoom", Q(app_.languages.Kept("Menu_Service_AutoZoom")));
  if (!app_.languages.Kept("Menu_Service_AutoShrink").empty())
    commands_->SetCaption("actAutoShrink", Q(app_.languages.Kept("Menu_Service_AutoShrink")));
  // Tab captions reuse the command captions without the & marker, e.g. "&Thumbnails" gives
  // "Thumbnails".
  auto plain = [](QString s) { return s.remove(QLatin1Char('&')); };
  pages_->setTabText(0, plain(commands_->Action("actList")->text()));
  pages_->setTabText(1, plain(commands_->Action("actThumbnails")->text()));
  // Headings changed with the language, so the detail columns are measured again.
  FitDetailsColumns(details_);
}

void TfmMainForm::SetControlCaption(std::string_view control, std::string_view text) {
  const QString name = Q(control);
  // Menus are looked up before actions; names matching neither are ignored.
  if (auto* m = findChild<QMenu*>(name))
    m->setTitle(Q(text));
  else if (auto* a = findChild<QAction*>(name))
    a->setText(Q(text));
}

void TfmMainForm::SetControlHint(std::string_view control, std::string_view text) {
  if (auto* w = findChild<QWidget*>(Q(control))) w->setToolTip(Q(text));
}

void TfmMainForm::SetListColumn(std::string_view control, int column, std::string_view text) {
  // Only the details view's columns take headings, set on the shared model.
  if (control == details_->objectName().toStdString()) fileModel_->setHeaderData(column, Qt::Horizontal, Q(text));
}

void TfmMainForm::SetCommandCaption(std::string_view action, std::string_view text) {
  commands_->SetCaption(action, Q(text));
}

// ---- The list as the viewer sees it ---------------------------------------------------

int TfmMainForm::ListCount() const { return fileModel_->Count(); }
QList<int> TfmMainForm::SelectedListRows() const {
  // Rows with any column selected: the list view selects only the first column.
  QList<int> rows;
  for (const QItemSelectionRange& r : listSelection_->selection())
    for (int row = r.top(); row <= r.bottom(); ++row) rows << row;
  // Ranges can overlap or repeat a row; sorting and unique leave each row once, ascending.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

QStringList TfmMainForm::SelectedPaths() const {
  QStringList paths;
  for (int row : SelectedListRows()) paths << fileModel_->Path(row);
  return paths;
}

int TfmMainForm::SelectedListCount() const { return static_cast<int>(SelectedListRows().size()); }
int TfmMainForm::FocusedIndex() const {
  const QModelIndex i = listSelection_->currentIndex();
  // -1 when the list has no current item.
  return i.isValid() ? i.row() : -1;
}
QString TfmMainForm::ListPath(int index) const { return fileModel_->Path(index); }
bool TfmMainForm::ThumbnailsMode() const { return commands_->IsChecked("actThumbnails"); }
int TfmMainForm::CurrentThumbnail() const { return thumbs_->CurrentRow(); }
QString TfmMainForm::ThumbnailPath(int index) const { return thumbs_->Model()->Path(index); }
QString TfmMainForm::TreeFolder() const { return fileModel_->Folder(); }

void TfmMainForm::FocusListItemQuietly(int index) {
  // ResolveCurrentFile works with thumbnail indices; the list may hold files without a reader.
  const int row = ThumbnailsMode() ? ThumbToList(index) : index;
  if (row < 0 || row >= ListCount()) return;
  selectionSource_ = false;
  // Only the current index moves, with selectionSource_ off, so nothing opens and the selection
  // stays; the flag ends up true whatever it was before.
  listSelection_->setCurrentIndex(fileModel_->index(row, 0), QItemSelectionModel::NoUpdate);
  selectionSource_ = true;
}

void TfmMainForm::ReselectQuietly(const QString& path) {
  const int row = fileModel_->RowOfName(QFileInfo(path).fileName());
  // The full path must match, so a file of the same name in another folder is ignored.
  if (row < 0 || ListPath(row) != path) return;
  // Selects the file alone with selectionSource_ off, so the viewer is not asked to load it again.
  selectionSource_ = false;
  ClearListSelection();
  if (ThumbnailsMode()) thumbs_->SelectRow(ListToThumb(row));
  SelectListRow(row, false);
  selectionSource_ = true;
  ScrollFocusedIntoView();
}

void TfmMainForm::RememberFocusedItem() { rememberedItem_ = FocusedIndex() >= 0 ? ListPath(FocusedIndex()) : QString(); }

void TfmMainForm::SetFileNumText(const QString& text) { stFileNum_->setText(text); }

void TfmMainForm::LinkNavigator(platform::TImageView* view) { navigator_->SetView(navigatorCollapsed_ ? nullptr : view); }

void TfmMainForm::SetBrowserTopmost(bool on) { SetMainWindowTopmost(on); }

int TfmMainForm::ThumbToList(int thumbRow) const {
  // Out-of-range thumbnail rows, -1 included, give -1.
  return thumbRow >= 0 && thumbRow < static_cast<int>(thumbToList_.size()) ? thumbToList_[static_cast<size_t>(thumbRow)]
                                                                           : -1;
}

int TfmMainForm::ListToThumb(int listRow) const {
  // thumbToList_ is filled in ascending list order, so a binary search finds a list row's
  // thumbnail; e.g. with {0, 2, 5}, list row 5 is thumbnail 2 and list row 3 has none (-1).
  auto it = std::lower_bound(thumbToList_.begin(), thumbToList_.end(), listRow);
  return it != thumbToList_.end() && *it == listRow ? static_cast<int>(it - thumbToList_.begin()) : -1;
}

// ---- Selection handling ------------------------------------------------------------------

void TfmMainForm::SelectListRow(int row, bool clearFirst) {
  // Out-of-range rows, -1 from ThumbToList included, do nothing.
  if (row < 0 || row >= ListCount()) return;
  // Two changes, as the list reports them: the item opens even when it was selected.
  if (clearFirst) ClearListSelection();
  listSelection_->setCurrentIndex(fileModel_->index(row, 0), QItemSelectionModel::Select);
}

void TfmMainForm::ClearListSelection() { listSelection_->clearSelection(); }

void TfmMainForm::UpdateSelectionCount(int count) {
  // The label shows only for two or more selected files, with the count put into the pack's text.
  if (count > 1) {
    stFileSelected_->setText(Q(shell::FormatPackText(app_.languages.Kept("Browser_FileSelected"), {count})));
    stFileSelected_->setVisible(true);
  } else {
    stFileSelected_->clear();
    stFileSelected_->setVisible(false);
  }
}

void TfmMainForm::OnListSelectionChanged() {
  // Changes during start-up or closing do nothing at all.
  if (app_.closing || app_.startingUp) return;
  // The count follows every change, a right-click's too; only user changes open a file.
  UpdateSelectionCount(ThumbnailsMode() ? 0 : SelectedListCount());
  if (!selectionSource_) return;
  if (viewer_) viewer_->LoadSelected();
}

void TfmMainForm::OnThumbnailSelectionChanged() {
  if (ThumbnailsMode()) UpdateSelectionCount(thumbs_->SelectedCount());
}

void TfmMainForm::ScrollFocusedIntoView() {
  const QModelIndex i = listSelection_->currentIndex();
  // Without a current item there is nothing to scroll to.
  if (!i.isValid()) return;
  // Only the view on screen: a scroll makes a view lay out its rows, which in a large
  // folder costs the hidden one as much as the shown one.
  if (listStack_->currentWidget() == details_)
    details_->scrollTo(i);
  else
    list_->scrollTo(i);
}

void TfmMainForm::NavigateTo(const QString& mode) {
  // When the walk from an opened file takes the move, the list is left alone.
  if (WalkFromOpenedFile(mode)) return;
  const int count = ListCount();
  // An unknown mode string parses to nothing and does nothing.
  const std::optional<TCursorMove> move = ParseCursorMove(mode.toStdString());
  if (count == 0 || !viewer_ || !move) return;
  // The move counts as the user's, so the selection change below may open a file.
  selectionSource_ = true;
  auto& state = viewer_->State();
  const bool thumbnails = ThumbnailsMode();
  const int thumbCount = thumbs_->Model()->Count();
  // The moves run over the view that is shown; "current" and "after save" over the list.
  TFileCursor shown = thumbnails ? TFileCursor(thumbCount, thumbs_->CurrentRow()) : TFileCursor(count, FocusedIndex());
  TFileCursor list(count, FocusedIndex());
  TCursorStep step;
  switch (*move) {
    case TCursorMove::Current:
      // Current selects the focused list row alone; clearing first makes the list report a change
      // even when the row was already selected.
      step = list.Step(*move);
      if (step.index >= 0) {
        // The thumbnail first: in thumbnails mode the open reads the current thumbnail.
        if (thumbnails) thumbs_->SelectRow(ListToThumb(step.index));
        ClearListSelection();
        SelectListRow(step.index, false);
      }
      break;
    case TCursorMove::SlideShowNext:
      // The step only tells whether the folder's end was reached; the move itself is the recursive
      // "next".
      step = shown.Step(*move);
      NavigateTo(QStringLiteral("next"));
      if (step.endOfFolder) {
        // The end of the folder: the slideshow stops there and never wraps.
        state.SlideShowRunning = false;
        slideTimer_.stop();
        commands_->SetChecked("actSlideShow", false);
        // At the end of the folder, a Yes to the pack's question runs Add To Favorites.
        const QString text = Q(app_.languages.Kept("Message_EndFolder"));
        if (QMessageBox::question(viewer_->isVisible() ? static_cast<QWidget*>(viewer_) : this,
                                  QStringLiteral("Pictoralynx"), text) == QMessageBox::Yes)
          commands_->Execute("actAddToFavorites");
      }
      return;
    case TCursorMove::AfterSave: {
      const std::string saved = QFileInfo(state.SaveDialogFileName).fileName().toStdString();
      // The saved file's name is looked up through the name callback, so the cursor lands on the
      // new file.
      step = list.Step(*move, [this](int i) { return fileModel_->Name(i).toStdString(); }, saved);
      if (step.index >= 0) {
        // The clear runs with selectionSource_ off and opens nothing; only the select that follows
        // opens the saved file.
        selectionSource_ = false;
        ClearListSelection();
        selectionSource_ = true;
        if (thumbnails) thumbs_->SelectRow(ListToThumb(step.index));
        SelectListRow(step.index, false);
      }
      // AfterSave is cleared whether the saved file was found or not.
      state.AfterSave = false;
      break;
    }
    default:
      step = shown.Step(*move);
      if (step.index < 0) break;
      if (!thumbnails) {
        // In list mode the step's row is selected alone, clearing first so the file opens even if
        // it was selected.
        SelectListRow(step.index, true);
      } else {
        // Thumbnail t becomes the current one and the list follows, which opens the file.
        thumbs_->SelectRow(step.index);
        ClearListSelection();
        SelectListRow(ThumbToList(step.index), false);
      }
      break;
  }
  // Only steps that have a direction record it for later moves.
  if (step.direction)
    state.LastDirection = *step.direction == TDirection::Forward ? QStringLiteral("next") : QStringLiteral("previous");
  // Common tail.
  ScrollFocusedIntoView();
  // In thumbnails mode the current cell is also centred.
  if (thumbnails) thumbs_->CenterCurrent();
}

// ---- List refills and folder changes ---------------------------------------------------

void TfmMainForm::OnTreeCurrentChanged(const QModelIndex& current) {
  if (!keptTreeFolder_.isEmpty()) return;  // a dropped node's neighbour, or its return
  // Marks a change that came from the tree; OnListFilled then leaves navigation to
  // OnFolderChanged, which clears the mark.
  treeChanged_ = true;
  const QString path = treeModel_->filePath(current);
  // A node without a path, or the folder already listed, starts no new listing.
  if (path.isEmpty() || path == fileModel_->Folder()) return;
  address_->setEditText(QDir::toNativeSeparators(path));
  fileModel_->SetFolder(path);
}

bool TfmMainForm::SelectFolder(const QString& folder) {
  // The cleaned absolute path, e.g. "/a/b/../c/" gives "/a/c", compares equal to the model's
  // folder string.
  const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (folder.isEmpty() || !QFileInfo(clean).isDir()) return false;
  const QModelIndex index = treeModel_->index(clean);
  // A folder the tree model has no node for is refused.
  if (!index.isValid()) return false;
  // The view would scroll to the new current folder at once, opening every parent.
  tree_->setAutoScroll(false);
  tree_->setCurrentIndex(index);
  tree_->setAutoScroll(true);
  // Opening the parents makes the model list and stat every folder above; that waits until
  // the folder's first image had its turn.
  QTimer::singleShot(500, tree_, [this, path = QPersistentModelIndex(index)] {
    if (!path.isValid() || tree_->currentIndex() != path) return;
    for (QModelIndex p = path.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
    tree_->scrollTo(path, QAbstractItemView::PositionAtCenter);
  });
  if (fileModel_->Folder() != clean) {  // the tree did not report a change (same node)
    address_->setEditText(QDir::toNativeSeparators(clean));
    fileModel_->SetFolder(clean);
  }
  return true;
}

void TfmMainForm::OnListFilled() {
  if (app_.startingUp) return;
  const bool pending = !pendingFile_.isEmpty();
  // A refill that leaves nothing selected clears the viewer, unless a file is being shown ahead.
  if (SelectedListCount() == 0 && viewer_ && !pending) viewer_->ClearViewer();
  FitListCells(list_, *fileModel_);
  // Thumbnails are dropped on every refill and rebuilt only in thumbnails mode.
  thumbs_->Model()->Clear();
  thumbToList_.clear();
  if (ThumbnailsMode() && ListCount() > 0) {
    // A new folder's first picture (or the file shown ahead) is opened next.
    if (fileModel_->FolderChangePending() && (pending ? viewer_ && viewer_->Loader().Busy() : !initialFill_))
      HoldThumbnailsForPicture();
    FillThumbnails();
    const int thumb = ListToThumb(FocusedIndex());
    if (thumb >= 0) thumbs_->SelectRow(thumb);
  }
  // A file shown ahead is landed instead of navigating.
  if (pending) {
    LandPendingFile();
    return;
  }
  // The first fill, a tree-driven change handled by OnFolderChanged, and a missing viewer stop
  // here.
  if (initialFill_ || treeChanged_ || !viewer_) return;
  const bool afterSave = viewer_->State().AfterSave;
  // A refill (the folder changed on disk) leaves an unchanged picture on screen alone.
  if (!afterSave && SelectedListCount() > 0 && viewer_->ShowsUnchanged(ListPath(FocusedIndex()))) return;
  // Otherwise the after-save file or the focused file is opened again.
  NavigateTo(afterSave ? QStringLiteral("after save") : QStringLiteral("current"));
}

void TfmMainForm::HoldThumbnailsForPicture() {
  // Held for at most the hold timer's 1.5 seconds, or until the viewer reports a shown or cleared
  // picture; not at all when neither viewer nor navigator is visible.
  if (!viewer_ || (!app_.settings.VVisible && app_.settings.NavigatorClosed)) return;  // no picture will show
  thumbs_->Model()->Hold(true);
  thumbnailHold_.start();
}

void TfmMainForm::ReleaseThumbnails() {
  thumbnailHold_.stop();
  thumbs_->Model()->Hold(false);
}

void TfmMainForm::KeepSelection() {
  // keeping_ makes further calls no-ops until RestoreSelection, so a second refill before the
  // restore keeps the first snapshot.
  if (keeping_) return;
  keeping_ = true;
  keptSource_ = selectionSource_;
  selectionSource_ = false;
  // With a file pending, the kept state is that file alone, focused and selected.
  if (!pendingFile_.isEmpty()) {
    keptFocus_ = pendingFile_;
    keptSelected_ = {pendingFile_};
    return;
  }
  const int focused = FocusedIndex();
  // Names rather than rows are kept, as rows change with the refill.
  keptFocus_ = focused >= 0 ? fileModel_->Name(focused) : QString();
  keptSelected_.clear();
  for (int row : SelectedListRows()) keptSelected_ << fileModel_->Name(row);
}

void TfmMainForm::RestoreSelection() {
  if (!keeping_) return;
  keeping_ = false;
  QHash<QString, int> rows;
  // For more than 8 names a name-to-row table is built once; for fewer, each name is looked up
  // through RowOfName.
  if (keptSelected_.size() > 8)
    for (int r = 0; r < ListCount(); ++r) rows.insert(fileModel_->Name(r), r);
  auto rowOf = [&](const QString& name) { return rows.isEmpty() ? fileModel_->RowOfName(name) : rows.value(name, -1); };
  QItemSelection selection;
  for (const QString& name : keptSelected_)
    if (const int row = rowOf(name); row >= 0) selection.select(fileModel_->index(row, 0), fileModel_->index(row, 0));
  // ClearAndSelect replaces whatever the refill left; when none of the names exist any more, the
  // selection is left as it is.
  if (!selection.isEmpty()) listSelection_->select(selection, QItemSelectionModel::ClearAndSelect);
  // The focus moves without selecting, and a missing focused name leaves it where the refill put
  // it.
  if (const int row = keptFocus_.isEmpty() ? -1 : rowOf(keptFocus_); row >= 0)
    listSelection_->setCurrentIndex(fileModel_->index(row, 0), QItemSelectionModel::NoUpdate);
  // The source flag saved by KeepSelection comes back.
  selectionSource_ = keptSource_;
}

void TfmMainForm::LandPendingFile() {
  // The viewer shows (or is reading) the file already: the list only catches up with it.
  const int row = fileModel_->RowOfName(pendingFile_);
  // A listed file is remembered as the focused item and brought into view; in thumbnails mode a
  // missing thumbnail falls back to the first.
  if (row >= 0) {
    RememberFocusedItem();
    ScrollFocusedIntoView();
    if (ThumbnailsMode()) {
      thumbs_->SelectRow(std::max(0, ListToThumb(row)));
      thumbs_->CenterCurrent();
    }
  }
  // The neighbour prefetch waits for the landing, since it needs the file's place in the list.
  if (viewer_) viewer_->PrefetchNeighbour();
  // From here on the user's selection changes open files again.
  selectionSource_ = true;
  // The folder-changed report that follows a new folder's listing must not go to its first file.
  if (!fileModel_->FolderChangePending()) pendingFile_.clear();
}

void TfmMainForm::OnFilesChanged(const QStringList& added, const QStringList& rewritten) {
  if (app_.startingUp || !viewer_) return;
  // After a save, any file added or rewritten triggers the after-save move that selects the saved
  // file.
  if (viewer_->State().AfterSave && (!added.isEmpty() || !rewritten.isEmpty())) {
    NavigateTo(QStringLiteral("after save"));
    return;
  }
  // The file on screen was rewritten by another program: show what it holds now.
  const int focused = FocusedIndex();
  // Only the focused file, when it is selected, is on screen, was rewritten and no longer matches
  // what the viewer shows, is opened again.
  if (focused >= 0 && SelectedListCount() > 0 && rewritten.contains(fileModel_->Name(focused)) &&
      ListPath(focused) == viewer_->State().CurrentFileName && !viewer_->ShowsUnchanged(ListPath(focused)))
    NavigateTo(QStringLiteral("current"));
}

void TfmMainForm::OnFolderChanged() {
  if (app_.startingUp) return;
  // A change caused by showing a file ahead keeps that file, its slideshow state and the
  // remembered item; any other change stops animation and slideshow.
  const bool landed = !pendingFile_.isEmpty();
  pendingFile_.clear();
  if (viewer_ && !landed) {
    viewer_->StopAnimation();
    viewer_->State().SlideShowRunning = false;
    slideTimer_.stop();
    commands_->SetChecked("actSlideShow", false);
  }
  // Both marks start over for the new folder.
  prevThumbSel_ = -1;
  if (!landed) rememberedItem_.clear();
  treeChanged_ = false;
  // The first fill and a landed file navigate nowhere here.
  if (initialFill_ || landed) return;
  // A plain folder change opens the first file unless a walk from an opened file resumes instead.
  if (!ResumeWalkFromOpenedFile()) NavigateTo(QStringLiteral("first"));
}

// ---- Thumbnails --------------------------------------------------------------------------

void TfmMainForm::FillThumbnails() {
  // Updates and look-ahead are off during the append, so the view does not lay out or start
  // decoding halfway.
  thumbs_->setUpdatesEnabled(false);
  thumbs_->SetLookAhead(0);
  thumbs_->Model()->Clear();
  thumbToList_.clear();
  QStringList paths;
  for (int i = 0; i < ListCount(); ++i) {
    const QString p = ListPath(i);
    // Only files with a reader become thumbnails, and thumbToList_ records each one's list row,
    // ascending.
    if (!HasReaderForName(QFile::encodeName(p).toStdString())) continue;
    paths << p;
    thumbToList_.push_back(i);
  }
  thumbs_->Model()->Append(paths);
  // Decoding may then run ahead 10 cells.
  thumbs_->SetLookAhead(10);
  thumbs_->setUpdatesEnabled(true);
}

void TfmMainForm::SelectFileInThumbnails(const QString& path) {
  int row = thumbs_->Model()->RowOfPath(path);
  // A path without a thumbnail selects the first one.
  if (row < 0) row = 0;
  thumbs_->SelectRow(row);
  thumbs_->CenterCurrent();
}

void TfmMainForm::SelectFileInList(const QString& path) {
  const QFileInfo fi(path);
  int row = fileModel_->RowOfName(fi.fileName());
  // Falls back to the name without its last extension, e.g. "photo.jpg" then "photo".
  if (row < 0) row = fileModel_->RowOfName(fi.completeBaseName());
  if (row < 0) return;
  // This select counts as the user's and may open the file.
  selectionSource_ = true;
  listSelection_->setCurrentIndex(fileModel_->index(row, 0), QItemSelectionModel::Select);
  ScrollFocusedIntoView();
}

void TfmMainForm::ThumbnailsToList() {
  if (!ThumbnailsMode()) return;
  // Copies the thumbnail selection onto the list with selectionSource_ off; thumbnails without a
  // list row are skipped, and the flag stays off for the caller to set.
  selectionSource_ = false;
  ClearListSelection();
  QItemSelection sel;
  for (int t : thumbs_->SelectedRows()) {
    const int row = ThumbToList(t);
    if (row >= 0) sel.select(fileModel_->index(row, 0), fileModel_->index(row, 0));
  }
  listSelection_->select(sel, QItemSelectionModel::Select);
  const int row = ThumbToList(thumbs_->CurrentRow());
  if (row >= 0) {
    listSelection_->setCurrentIndex(fileModel_->index(row, 0), QItemSelectionModel::Select);
    ScrollFocusedIntoView();
  }
}

void TfmMainForm::SwitchToThumbnails() {
  // Already in thumbnails mode, only the check mark is set.
  if (ThumbnailsMode()) {
    commands_->SetChecked("actThumbnails", true);
    return;
  }
  commands_->SetChecked("actThumbnails", true);
  if (ListCount() > 0) {
    FillThumbnails();
    QList<int> rows;
    // The list's selection and focus carry over; rows without a thumbnail map to -1.
    for (int row : SelectedListRows()) rows << ListToThumb(row);
    const int current = ListToThumb(FocusedIndex());
    thumbs_->SelectRows(rows, current);
    thumbs_->CenterCurrent();
  }
  pages_->setCurrentIndex(1);
}

void TfmMainForm::SwitchToList() {
  if (!ThumbnailsMode()) {
    commands_->SetChecked("actList", true);
    return;
  }
  // The list takes over the thumbnail selection before the thumbnails are dropped.
  ThumbnailsToList();
  RememberFocusedItem();
  commands_->SetChecked("actList", true);
  pages_->setCurrentIndex(0);
  ScrollFocusedIntoView();
  thumbs_->Model()->Clear();
  thumbToList_.clear();
  selectionSource_ = true;
}

// ---- Selection commands -----------------------------------------------------------------

void TfmMainForm::SelectAllFiles() {
  if (ListCount() == 0) return;
  if (ThumbnailsMode()) {
    // prevThumbSel_ keeps the current cell, so a later plain click on it is not taken for a
    // change.
    prevThumbSel_ = thumbs_->CurrentRow();
    QList<int> all;
    for (int i = 0; i < thumbs_->Model()->Count(); ++i) all << i;
    thumbs_->SelectRows(all, prevThumbSel_);
    thumbs_->CenterCurrent();
    OnThumbnailSelectionChanged();
  } else {
    const int focused = FocusedIndex();
    // selectAll runs quietly, then the focus is put back on the row that had it.
    selectionSource_ = false;
    list_->selectAll();
    if (focused >= 0) {
      listSelection_->setCurrentIndex(fileModel_->index(focused, 0), QItemSelectionModel::Select);
      ScrollFocusedIntoView();
    }
    UpdateSelectionCount(SelectedListCount());
  }
  selectionSource_ = true;
}

void TfmMainForm::ClearFileSelection() {
  if (ListCount() == 0) return;
  if (ThumbnailsMode()) {
    const int current = thumbs_->CurrentRow();
    // Everything is cleared except the current cell, which is selected again.
    thumbs_->ClearSelection();
    thumbs_->SelectRow(current);
    thumbs_->CenterCurrent();
    OnThumbnailSelectionChanged();
  } else {
    const int focused = FocusedIndex();
    const bool source = selectionSource_;
    // The clear runs quietly; selecting the focused row again then runs with the caller's source
    // flag.
    selectionSource_ = false;
    ClearListSelection();
    selectionSource_ = source;
    if (focused >= 0) SelectListRow(focused, false);
    UpdateSelectionCount(SelectedListCount());
  }
}

void TfmMainForm::InvertFileSelection() {
  if (ThumbnailsMode()) {
    QItemSelection toggle;
    for (int i = 0; i < thumbs_->Model()->Count(); ++i)
      toggle.select(thumbs_->Model()->index(i), thumbs_->Model()->index(i));
    // Toggle flips every row; e.g. of 5 rows with 1 and 3 selected, 0, 2 and 4 end up selected,
    // and the first selected becomes current.
    thumbs_->selectionModel()->select(toggle, QItemSelectionModel::Toggle);
    const QList<int> rows = thumbs_->SelectedRows();
    if (!rows.isEmpty()) {
      thumbs_->selectionModel()->setCurrentIndex(thumbs_->Model()->index(rows.first()), QItemSelectionModel::NoUpdate);
      thumbs_->CenterCurrent();
      ClearListSelection();
      SelectListRow(ThumbToList(rows.first()), false);
    }
    OnThumbnailSelectionChanged();
  } else if (ListCount() > 0) {
    const bool source = selectionSource_;
    selectionSource_ = false;
    // The range covers every list row in the first column, which the list view selects.
    QItemSelection toggle(fileModel_->index(0, 0), fileModel_->index(ListCount() - 1, 0));
    listSelection_->select(toggle, QItemSelectionModel::Toggle);
    selectionSource_ = source;
    const QList<int> rows = SelectedListRows();
    if (!rows.isEmpty()) {
      const int first = rows.first();
      listSelection_->setCurrentIndex(fileModel_->index(first, 0), QItemSelectionModel::Select);
      ScrollFocusedIntoView();
    }
    UpdateSelectionCount(SelectedListCount());
  }
  // When the list ends with nothing selected, the first item is selected.
  if (SelectedListCount() == 0) {
    if (ThumbnailsMode())
      thumbs_->SelectRow(0);
    else
      SelectListRow(0, false), ScrollFocusedIntoView();
  }
}

// ---- Panels and layouts -------------------------------------------------------------------

void TfmMainForm::ToggleFolders(bool on) {
  // The height is kept before hiding, for ApplySplitterSizes when the panel returns.
  if (!on && folderPanel_->isVisible()) folderHeight_ = folderPanel_->height();
  folderPanel_->setVisible(on);
  if (on) ApplySplitterSizes();
  app_.settings.Nav = on;
}

void TfmMainForm::ToggleAddress(bool on) {
  addressPanel_->setVisible(on);
  app_.settings.Fav = on;
}

bool TfmMainForm::NavigatorCollapsed() const { return navigatorCollapsed_; }

void TfmMainForm::SetNavigatorCollapsed(bool collapsed) {
  // Heights of 20 or less are not kept, so a panel squeezed nearly shut reopens at its last real
  // height.
  if (collapsed && !navigatorCollapsed_ && navigatorPanel_->height() > 20) navigatorHeight_ = navigatorPanel_->height();
  navigatorCollapsed_ = collapsed;
  navigator_->setVisible(!collapsed);
  // 7 is the hot-spot bar's fixed height, all that shows when collapsed.
  navigatorPanel_->setMaximumHeight(collapsed ? 7 : QWIDGETSIZE_MAX);
  // A collapsed navigator is unlinked from the viewer's image view.
  navigator_->SetView(!collapsed && viewer_ ? viewer_->ImageView() : nullptr);
  ApplySplitterSizes();
}

void TfmMainForm::ApplySplitterSizes() {
  // Sizes only stick once the splitter has its own size; until then, try again later.
  if (!splitter_->isVisible() || splitter_->height() < 50) {
    QTimer::singleShot(0, this, [this] {
      if (splitter_->isVisible() && splitter_->height() >= 50) ApplySplitterSizes();
    });
    return;
  }
  const int total = splitter_->height() - 2 * splitter_->handleWidth();
  const int folder = folderPanel_->isVisible() ? std::min(folderHeight_, total / 2) : 0;
  const int navigator = navigatorCollapsed_ ? 7 : std::min(navigatorHeight_, total / 2);
  // E.g. an 800-high splitter with 3-pixel handles gives total 794: the folder panel is at most
  // 397, a collapsed navigator 7, and the pages take the rest but never less than 40.
  splitter_->setSizes({folder, std::max(40, total - folder - navigator), navigator});
}

namespace {
// Places a window so that its outer rectangle, frame included, is `outer`.
void PlaceOuter(QWidget* w, const QRect& outer) {
  // Maximised windows are restored first, as their frame would not move.
  if (w->isMaximized()) w->showNormal();
  const QRect frame = w->frameGeometry(), inner = w->geometry();
  const QMargins m(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                   frame.bottom() - inner.bottom());
  // The frame margins, measured from the current frame and client geometry, are taken off the
  // target; e.g. a 30-pixel title bar puts the client top 30 below outer.top.
  w->setGeometry(outer.marginsRemoved(m));
}
}  // namespace

void TfmMainForm::Layout(bool browserOnLeft) {
  // The browser takes the width shell::QuarterWidth gives for the primary screen's work area at
  // one edge, and the viewer takes the rest.
  const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
  const int quarter = shell::QuarterWidth({wa.left(), wa.top(), wa.width(), wa.height()});
  const int browserLeft = browserOnLeft ? wa.left() : wa.left() + wa.width() - quarter;
  const int viewerLeft = browserOnLeft ? wa.left() + quarter : wa.left();
  PlaceOuter(this, QRect(browserLeft, wa.top(), quarter, wa.height()));
  if (!viewer_) return;
  // Painting is suspended while the viewer moves and its zoom mode is applied again.
  viewer_->SuspendPainting();
  PlaceOuter(viewer_, QRect(viewerLeft, wa.top(), wa.width() - quarter, wa.height()));
  const int mode = app_.settings.ZoomMode;
  // Only zoom modes 1 to 4 are applied again after the move.
  if (mode >= 1 && mode <= 4) viewer_->ApplyZoomMode(mode);
  viewer_->ResumePainting();
}

void TfmMainForm::LayoutLeft() { Layout(true); }
void TfmMainForm::LayoutRight() { Layout(false); }

// ---- Settings view ---------------------------------------------------------------------------

void TfmMainForm::SetFileListStyle(shell::TFileListStyle style) {
  // Page 1 of the stack is the details view, page 0 the plain list.
  listStack_->setCurrentIndex(style == shell::TFileListStyle::Details ? 1 : 0);
  commands_->SetChecked("actDetails", style == shell::TFileListStyle::Details);
}

void TfmMainForm::SetDetailsView(bool on) {
  // The two settings are kept as opposites.
  app_.settings.ListStyle = !on;
  app_.settings.DetailsList = on;
  SetFileListStyle(on ? shell::TFileListStyle::Details : shell::TFileListStyle::List);
  // Choosing a list style leaves the thumbnails page.
  if (ThumbnailsMode()) commands_->Execute("actList");
  ScrollFocusedIntoView();
}

void TfmMainForm::PlaceMainWindow(int left, int top, int width, int height, bool topmost) {
  // At least 120 by 120 pixels.
  setGeometry(left, top, std::max(width, 120), std::max(height, 120));
  SetMainWindowTopmost(topmost);
  // While the show is held, ShowHeldWindow shows the window later.
  if (!app_.browserShowHeld) show();
}

void TfmMainForm::ShowHeldWindow() {
  if (!app_.browserShowHeld || app_.closing) return;
  app_.browserShowHeld = false;
  // Shown without taking activation, then the attribute is reset for later shows.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  show();  // maximised when the settings say so: the state was set while hidden
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  // The viewer stays above the browser.
  if (viewer_ && viewer_->isVisible()) viewer_->raise();
}

void TfmMainForm::SetMainWindowTopmost(bool topmost) {
  // Setting the same state again does nothing.
  if (topmost == topmost_) return;
  topmost_ = topmost;
  const bool visible = isVisible();
  const QRect g = geometry();
  // Changing window flags hides a widget in Qt, so the geometry is restored and the window shown
  // again if it was visible.
  setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  setGeometry(g);
  if (visible) show();
}

void TfmMainForm::MaximizeMainWindow() {
  // While the show is held, the maximised state is set without showing the window.
  if (app_.browserShowHeld)
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    showMaximized();
}

void TfmMainForm::SetThumbnailFilter(int filter) {
  static constexpr platform::TZoomFilter kFilters[] = {platform::TZoomFilter::None, platform::TZoomFilter::Triangle,
                                                       platform::TZoomFilter::Mitchell};
  // 0, 1 and 2 select none, triangle and Mitchell; other values are ignored.
  if (filter >= 0 && filter <= 2) thumbs_->Model()->SetFilter(kFilters[filter]);
}

void TfmMainForm::SetThumbnailCellSize(int width, int height) { thumbs_->SetCellSize(width, height); }
void TfmMainForm::SetThumbnailSoftShadow(bool on) { thumbs_->SetSoftShadow(on); }
void TfmMainForm::RebuildThumbnails() {
  thumbs_->Model()->DropAll();
  thumbs_->viewport()->update();
}
void TfmMainForm::ReselectCurrentThumbnail() {
  const int row = thumbs_->CurrentRow();
  if (row >= 0) thumbs_->SelectRow(row);
}

void TfmMainForm::SetCommandChecked(std::string_view action, bool checked) { commands_->SetChecked(action, checked); }

void TfmMainForm::SetNavigatorPanel(int height, bool collapsed) {
  // At least 20.
  navigatorHeight_ = std::max(20, height);
  SetNavigatorCollapsed(collapsed);
}

void TfmMainForm::SetNavigatorBackgroundColor(uint32_t rgb) { navigator_->SetBackgroundColor(QColor::fromRgb(rgb)); }

void TfmMainForm::SetFolderPanel(bool visible, int height) {
  folderPanel_->setVisible(visible);
  // At least 1.
  folderHeight_ = std::max(1, height);
  ApplySplitterSizes();
}

void TfmMainForm::SetAddressPanelVisible(bool visible) { addressPanel_->setVisible(visible); }
// At least 1 millisecond.
void TfmMainForm::SetSlideShowInterval(int milliseconds) { slideTimer_.setInterval(std::max(1, milliseconds)); }

void TfmMainForm::SetBrowserListMode(bool listMode) {
  commands_->SetChecked(listMode ? "actList" : "actThumbnails", true);
  // Signals are blocked so the tab change does not run actList or actThumbnails again.
  pages_->blockSignals(true);
  pages_->setCurrentIndex(listMode ? 0 : 1);
  pages_->blockSignals(false);
}

void TfmMainForm::SetExitOnEsc(bool on) {
  // Escape becomes an extra shortcut for Exit, or is removed again.
  commands_->SetSecondaryShortcuts("actExit", on ? QList<QKeySequence>{QKeySequence(Qt::Key_Escape)} : QList<QKeySequence>{});
}

shell::TLiveWindowState TfmMainForm::LiveState() const {
  shell::TLiveWindowState s;
  s.navigatorOpen = !navigatorCollapsed_;
  s.navigatorHeight = navigatorPanel_->height();
  // A hidden folder panel reports the height kept when it was hidden.
  s.folderPanelHeight = folderPanel_->isVisible() ? folderPanel_->height() : folderHeight_;
  s.caption = windowTitle().toStdString();
  s.foldersChecked = commands_->IsChecked("actFolders");
  s.addressChecked = commands_->IsChecked("actAddress");
  s.listChecked = commands_->IsChecked("actList");
  s.statusBarChecked = commands_->IsChecked("actStatusBar");
  s.toolBarChecked = commands_->IsChecked("actToolBar");
  // Only a folder that still exists is stored.
  if (QFileInfo(fileModel_->Folder()).isDir()) s.selectedFolder = fileModel_->Folder().toStdString();
  auto placement = [](const QWidget* w) {
    // Maximised and full-screen windows store their normal geometry; a minimised window stores
    // minimised, which wins over maximised.
    const QRect g = w->isMaximized() || w->isFullScreen() ? w->normalGeometry() : w->geometry();
    shell::TWindowPlacement p{g.left(), g.top(), g.width(), g.height(), shell::kShowNormal};
    if (w->isMaximized()) p.showCmd = shell::kShowMaximized;
    if (w->isMinimized()) p.showCmd = shell::kShowMinimized;
    return p;
  };
  s.mainPlacement = placement(this);
  if (viewer_) {
    s.viewerFullScreen = viewer_->FullScreenActive();
    s.viewerPlacement = placement(viewer_);
  }
  return s;
}

// ---- Events -------------------------------------------------------------------------------

// A language switch (or any other) re-texts the window.
void TfmMainForm::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) ApplyLanguage();
  QMainWindow::changeEvent(e);
}

void TfmMainForm::closeEvent(QCloseEvent* e) {
  // When the user keeps unsaved edits, the window stays open.
  if (viewer_ && !viewer_->Editing().ConfirmDiscard(viewer_->isVisible() ? static_cast<QWidget*>(viewer_) : this)) {
    e->ignore();
    return;
  }
  app_.languages.FreeStringTable();
  // closing is set before the settings are saved, so selection handlers fired during teardown do
  // nothing.
  app_.closing = true;
  try {
    // A failure to save the settings is only logged, and closing goes on.
    shell::SaveSettings(app_.settings, reg::UserRegistry(), LiveState());
  } catch (const std::exception& ex) {
    qWarning("Pictoralynx: the settings could not be saved: %s", ex.what());
  }
  platform::ReleaseScreenSaver();
  e->accept();
  emit closed();
}

void TfmMainForm::keyPressEvent(QKeyEvent* e) {
  QWidget* focus = QApplication::focusWidget();
  // Keys typed into the address line, or any widget inside it, stay there.
  const bool typing = focus && (focus == address_ || address_->isAncestorOf(focus));
  // Other keys go first to the viewer's navigation; Up and Down are always left for the window.
  if (!typing && viewer_ && e->key() != Qt::Key_Up && e->key() != Qt::Key_Down &&
      viewer_->HandleNavigationKey(e->key(), e->modifiers()))
    return;
  QMainWindow::keyPressEvent(e);
}

namespace {

enum class TBrowserKey { ToViewer, Previous, Next, FirstThumbnail, LastThumbnail, ZoomIn, ZoomOut };
// Context flags for the key table: which view a binding applies in.
enum : unsigned { kInList = 1, kInThumbnails = 2 };

using TBrowserBinding = platform::TKeyBinding<TBrowserKey>;
// Searched by FindKey with the key, its modifiers and the view's context flag.
constexpr TBrowserBinding kBrowserKeys[] = {
    {Qt::Key_Backspace, TBrowserKey::ToViewer},
    {Qt::Key_Return, TBrowserKey::ToViewer},
    {Qt::Key_Enter, TBrowserKey::ToViewer},
    {Qt::Key_Space, TBrowserKey::ToViewer},
    {Qt::Key_PageUp, TBrowserKey::Previous},
    {Qt::Key_PageDown, TBrowserKey::Next},
    // The list keeps its own arrows, Home and End; the thumbnails move the cursor with them.
    {Qt::Key_Left, TBrowserKey::Previous, false, kInThumbnails},
    {Qt::Key_Up, TBrowserKey::Previous, false, kInThumbnails},
    {Qt::Key_Right, TBrowserKey::Next, false, kInThumbnails},
    {Qt::Key_Down, TBrowserKey::Next, false, kInThumbnails},
    {Qt::Key_Home, TBrowserKey::FirstThumbnail, false, kInThumbnails},
    {Qt::Key_End, TBrowserKey::LastThumbnail, false, kInThumbnails},
    {Qt::Key_Plus, TBrowserKey::ZoomIn, true},
    {Qt::Key_Minus, TBrowserKey::ZoomOut, true},
};

}  // namespace

bool TfmMainForm::ListHandleKey(QKeyEvent* e) {
  const bool handled = BrowserKey(e, kInList);
  // After any key in the list, its own moves count as the user's again and open files.
  selectionSource_ = true;
  return handled;
}

bool TfmMainForm::ThumbHandleKey(QKeyEvent* e) {
  // A key press clears thumbMouse_, so a double-click toggles full screen only after a press on a
  // thumbnail.
  thumbMouse_ = -1;
  return BrowserKey(e, kInThumbnails);
}

bool TfmMainForm::BrowserKey(QKeyEvent* e, unsigned context) {
  const TBrowserBinding* b = platform::FindKey<TBrowserKey>(kBrowserKeys, e->key(), e->modifiers(), context);
  if (!b) return false;
  switch (b->action) {
    case TBrowserKey::ToViewer:
      if (viewer_) viewer_->HandleNavigationKey(e->key(), e->modifiers());
      break;
    case TBrowserKey::Previous: NavigateTo(QStringLiteral("previous")); break;
    case TBrowserKey::Next: NavigateTo(QStringLiteral("next")); break;
    case TBrowserKey::FirstThumbnail:
    case TBrowserKey::LastThumbnail: {
      // The view moves its current cell first; the list follows it.
      const int target = b->action == TBrowserKey::FirstThumbnail ? 0 : thumbs_->Model()->Count() - 1;
      if (target >= 0) thumbs_->SelectRow(target);
      ClearListSelection();
      selectionSource_ = true;
      // The list selects the file of the current thumbnail, which opens it.
      SelectListRow(ThumbToList(thumbs_->CurrentRow()), false);
      thumbs_->CenterCurrent();
      break;
    }
    case TBrowserKey::ZoomIn:
      if (viewer_) viewer_->ZoomIn();
      break;
    case TBrowserKey::ZoomOut:
      if (viewer_) viewer_->ZoomOut();
      break;
  }
  return true;
}

bool TfmMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The four flags tell views (keys) from their viewports (mouse).
  const bool listView = watched == list_ || watched == details_;
  const bool listPort = watched == list_->viewport() || watched == details_->viewport();
  const bool thumbView = watched == thumbs_;
  const bool thumbPort = watched == thumbs_->viewport();
  switch (event->type()) {
    case QEvent::KeyPress:
      if (listView) return ListHandleKey(static_cast<QKeyEvent*>(event));
      if (thumbView) return ThumbHandleKey(static_cast<QKeyEvent*>(event));
      break;
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (listPort) {
        auto* v = static_cast<QAbstractItemView*>(watched->parent());
        const QModelIndex i = v->indexAt(m->position().toPoint());
        // A press on a list item other than the remembered one makes the coming selection count as
        // the user's; a press on the remembered one does not, so it is not opened again.
        if (i.isValid() && ListPath(i.row()) != rememberedItem_) selectionSource_ = true;
      } else if (thumbPort) {
        const int row = thumbs_->RowAt(m->position().toPoint());
        // thumbMouse_ 0 marks a press on a thumbnail, which lets a double-click follow.
        if (row >= 0) thumbMouse_ = 0;
        prevThumbSel_ = thumbs_->CurrentRow();
        // A right-click with one thumbnail selected moves the selection to the clicked one before
        // the menu; returning true keeps the view from handling the press.
        if (m->button() == Qt::RightButton && thumbs_->SelectedCount() == 1 && row >= 0) {
          thumbs_->SelectRow(row);
          UpdateSelectionCount(thumbs_->SelectedCount());
          // The list follows, as after a left click, so the file and its number show.
          if (row != prevThumbSel_) {
            treeChanged_ = false;
            selectionSource_ = true;
            ClearListSelection();
            SelectListRow(ThumbToList(row), false);
          }
          return true;
        }
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (listPort) {
        treeChanged_ = false;
        // A button released in the list viewport makes its selection count as the user's.
        selectionSource_ = true;
      } else if (thumbPort && m->button() == Qt::LeftButton) {
        QTimer::singleShot(0, this, [this, pos = m->position().toPoint()] {
          // After the view has taken the click: it is the current thumbnail now.
          treeChanged_ = false;
          selectionSource_ = true;
          const int row = thumbs_->RowAt(pos);
          // Ctrl and Shift clicks only extend the thumbnail selection; the list follows only a
          // plain click on another thumbnail.
          if (row >= 0 && row != prevThumbSel_ && (QApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == 0) {
            ClearListSelection();
            SelectListRow(ThumbToList(row), false);
          }
        });
      }
      break;
    }
    case QEvent::MouseMove:
      // Dragging over the list selects without opening files.
      if (listPort) selectionSource_ = false;
      break;
    case QEvent::MouseButtonDblClick:
      if (listPort) {
        // Double-clicks toggle full screen and are consumed in both viewports.
        if (viewer_) viewer_->ToggleFullScreen();
        return true;
      }
      if (thumbPort) {
        if (thumbMouse_ != -1 && viewer_) viewer_->ToggleFullScreen();
        return true;
      }
      break;
    case QEvent::Wheel:
      // The wheel over the thumbnails gives them the focus.
      if (thumbPort) thumbs_->setFocus();
      break;
    default: break;
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Start-up selection and the hand-off -----------------------------------------------------

void TfmMainForm::StartupSelect(const QStringList& arguments) {
  // Tried in order: a file argument, a folder argument, the last folder when enabled, the pictures
  // folder, then the home folder.
  if (!arguments.isEmpty() && !arguments.first().isEmpty()) {
    const QFileInfo file(arguments.first());
    if (file.isFile()) {
      ShowFileInFolder(file.absoluteFilePath());
      return;
    }
    // A folder argument opens its first file.
    if (file.isDir() && SelectFolder(file.absoluteFilePath())) {
      NavigateTo(QStringLiteral("first"));
      return;
    }
    // Said, then the start goes on as without an argument.
    SayPathUnusable(arguments.first());
  }
  // An empty or vanished last folder falls through to the pictures folder.
  if (app_.settings.LastPathBool && SelectFolder(QString::fromStdString(app_.settings.LastPath))) {
    NavigateTo(QStringLiteral("first"));
    return;
  }
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!QFileInfo(pictures).isDir()) pictures = QDir::homePath();
  // The fallback folder is refreshed before its first file is opened.
  if (SelectFolder(pictures)) {
    fileModel_->Refresh();
    NavigateTo(QStringLiteral("first"));
  }
}

void TfmMainForm::ShowFileInFolder(const QString& path) {
  const QFileInfo file(path);
  const QString folder = QDir::cleanPath(file.absolutePath());
  selectionSource_ = false;
  ClearListSelection();
  // Only the file name is kept; the list matches it against its rows once the folder is listed.
  pendingFile_ = file.fileName();
  // The decode does not wait for the listing: in a large folder that is most of the time.
  // The list's batches wait for the picture, which needs the interface thread to appear.
  if (viewer_) {
    // Batches are held while the file opens ahead; imageShown or viewerCleared releases them, the
    // 2-second timer at the latest, and at once when the loader is no longer busy.
    fileModel_->HoldBatches(true);
    QTimer::singleShot(2000, fileModel_, [model = fileModel_] { model->HoldBatches(false); });
    viewer_->OpenAhead(file.absoluteFilePath());
    if (!viewer_->Loader().Busy()) fileModel_->HoldBatches(false);  // shown, failed or playing already
  }
  // A folder that cannot be selected drops the pending file and the hold.
  if (!SelectFolder(folder)) {
    pendingFile_.clear();
    fileModel_->HoldBatches(false);
    return;
  }
  // A folder listed already gets no refill, so the keep and restore pair and the landing run here
  // instead.
  if (!fileModel_->Listing()) {  // the folder was listed already
    KeepSelection();
    RestoreSelection();
    LandPendingFile();
    pendingFile_.clear();
  }
}

void TfmMainForm::ReceiveHandOff(const QString& received) {
  if (received.isEmpty()) return;
  const QFileInfo file(received);
  // A folder is browsed; a file is shown, with the viewer made visible first; anything else is
  // reported as unusable.
  if (file.isDir()) {
    SelectFolder(file.absoluteFilePath());
  } else if (file.isFile()) {
    if (!app_.settings.VVisible && viewer_) {
      app_.settings.VVisible = true;
      viewer_->show();
      commands_->SetChecked("actViewer", true);
    }
    ShowFileInFolder(file.absoluteFilePath());
  } else {
    SayPathUnusable(received);
  }
  // Both windows are restored and raised, the viewer last, so its image view ends up with the
  // focus.
  if (isMinimized()) showNormal();
  if (viewer_ && viewer_->isMinimized()) viewer_->showNormal();
  raise();
  activateWindow();
  if (viewer_) {
    viewer_->raise();
    viewer_->activateWindow();
    viewer_->ImageView()->setFocus();
  }
}

}  // namespace px::browser
