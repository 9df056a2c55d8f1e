/*
 * Builds the modal About dialog: a banner painted at run time, a selectable version line, a
 * description, a two-column table of build libraries, the read-only licence, two link labels and
 * OK. Its texts come from the language packs' "About" group. The class implements
 * shell::ITextTarget, whose setters find controls by object name, so every object name set here is
 * a key the packs use. Execute applies the texts before showing the dialog, and changeEvent
 * applies them again whenever the language changes while it is open.
 */
#include "preferences/about_box.h"
#include "platform/qt/widget_texts.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "preferences/build_info.h"
#include "preferences/link_label.h"

namespace px::preferences {

namespace {
// Builds from pointer and size, so a string_view that is not NUL-terminated converts correctly and
// keeps its UTF-8 text.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The banner: the program's name on a gradient, drawn rather than shipped as a file.
QPixmap Banner() {
  // 420 by 64 pixels, filled left to right from dark blue to lighter blue, so no image file has to
  // be found at run time.
  QPixmap banner(420, 64);
  QPainter p(&banner);
  QLinearGradient g(0, 0, banner.width(), 0);
  g.setColorAt(0, QColor(0x1f, 0x3a, 0x5f));
  g.setColorAt(1, QColor(0x3f, 0x8f, 0xbf));
  p.fillRect(banner.rect(), g);
  QFont f = p.font();
  f.setPointSize(22);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  // Inset 16 pixels from the left edge and centred vertically.
  p.drawText(banner.rect().adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Pictoralynx"));
  return banner;
}
}  // namespace

TfmAbout::TfmAbout(shell::TLanguages& languages, QWidget* parent) : QDialog(parent), languages_(languages) {
  setObjectName(QStringLiteral("TfmAbout"));
  setModal(true);
  auto* v = new QVBoxLayout(this);
  auto* banner = new QLabel;
  banner->setObjectName(QStringLiteral("imBanner"));
  banner->setPixmap(Banner());
  v->addWidget(banner);
  lbVersion_ = new QLabel;
  lbVersion_->setObjectName(QStringLiteral("lbVersion"));
  // Selectable so the user can copy the version and revision, for example into a support mail.
  lbVersion_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = lbVersion_->font();
  bold.setBold(true);
  lbVersion_->setFont(bold);
  v->addWidget(lbVersion_);
  auto* description = new QLabel;
  description->setObjectName(QStringLiteral("lbDescription"));
  description->setWordWrap(true);
  v->addWidget(description);

  libraries_ = new QTreeWidget;
  libraries_->setObjectName(QStringLiteral("lvLibraries"));
  libraries_->setColumnCount(2);
  libraries_->setRootIsDecorated(false);
  libraries_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  // BuildLibraries always puts Qt first, so top-level item 0 below is the Qt row.
  for (const auto& lib : BuildLibraries())
    new QTreeWidgetItem(libraries_, {QString::fromUtf8(lib.name), QString::fromUtf8(lib.version)});
  // Qt is a shared library: the one running may be newer than the one built against.
  if (qstrcmp(qVersion(), QT_VERSION_STR) != 0)
    libraries_->topLevelItem(0)->setText(1, QStringLiteral(QT_VERSION_STR " / %1").arg(QString::fromLatin1(qVersion())));
  libraries_->setMinimumHeight(220);
  v->addWidget(libraries_);

  auto* licenceTitle = new QLabel;
  licenceTitle->setObjectName(QStringLiteral("lbLicense"));
  v->addWidget(licenceTitle);
  // Holds the full licence when the build carried it, otherwise the short summary; read-only and
  // capped at 110 pixels high.
  licence_ = new QPlainTextEdit(QString::fromStdString(LicenseText()));
  licence_->setObjectName(QStringLiteral("meLicense"));
  licence_->setReadOnly(true);
  licence_->setMaximumHeight(110);
  v->addWidget(licence_);

  auto* links = new QHBoxLayout;
  links->addWidget(new TLinkLabel("Label12", Qt::blue, [] { QDesktopServices::openUrl(QUrl(Q(kHomePage))); }));
  links->addWidget(new TLinkLabel("Label2", Qt::blue, [] {
    // The subject goes in as a query item, so QUrlQuery encodes it rather than leaving it raw in
    // the address.
    QUrl mail(QStringLiteral("mailto:") + Q(kSupportAddress));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Pictoralynx"));
    mail.setQuery(query);
    QDesktopServices::openUrl(mail);
  }));
  links->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  links->addWidget(ok);
  v->addLayout(links);
}

int TfmAbout::Execute() {
  // Texts first, so the dialog opens in the current language; the return value is exec's dialog
  // result.
  ApplyLanguage();
  return exec();
}

void TfmAbout::ApplyLanguage() {
  // The version text and release date are handed to the languages before the "About" group is
  // applied, so they are in place when the texts are set.
  languages_.SetVersionInfo(VersionText(), ReleaseDate());
  languages_.ApplyTexts("About", *this);
}

// Reads the label back after the texts have been applied; before ApplyLanguage it is empty.
QString TfmAbout::VersionLine() const { return lbVersion_->text(); }

void TfmAbout::changeEvent(QEvent* event) {
  // Qt sends LanguageChange to each widget when the language is switched at run time; the dialog
  // re-texts itself before the base class sees the event.
  if (event->type() == QEvent::LanguageChange) ApplyLanguage();
  QDialog::changeEvent(event);
}

void TfmAbout::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

void TfmAbout::SetControlCaption(std::string_view control, std::string_view text) {
  platform::SetWidgetCaption(*this, control, text);
}

void TfmAbout::SetListColumn(std::string_view control, int column, std::string_view text) {
  // Only a tree widget with that object name is affected; an unknown name is ignored. Here that is
  // the library table's two column headers.
  if (auto* tree = findChild<QTreeWidget*>(Q(control))) tree->headerItem()->setText(column, Q(text));
}

}  // namespace px::preferences
