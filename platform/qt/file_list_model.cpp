#include "platform/qt/file_list_model.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStyle>

#include "codecs/io/format_registry.h"

namespace px::platform {

namespace {
// The browser's filter (".mrw" appears twice in the classic list; a set needs it once).
constexpr const char* kFilter[] = {"tif", "tiff", "fax", "g3n", "g3f", "gif", "jpg", "jpeg", "jpe", "pcx", "bmp",
                                   "dib", "rle", "ico", "cur", "png", "wmf", "emf", "tga", "targa", "vda", "icb",
                                   "vst", "pix", "pxm", "ppm", "pgm", "pbm", "wbmp", "jp2", "j2k", "jpc", "j2c",
                                   "dcx", "crw", "cr2", "nef", "raw", "pef", "raf", "x3f", "bay", "orf", "mrw",
                                   "srf", "psd"};
}  // namespace

int CompareNames(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      // Runs of digits compare by value: leading zeros dropped, then length, then digits.
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      qsizetype si = i, sj = j;
      while (si + 1 < ei && a[si] == QLatin1Char('0')) ++si;
      while (sj + 1 < ej && b[sj] == QLatin1Char('0')) ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (; si < ei; ++si, ++sj)
        if (a[si] != b[sj]) return a[si] < b[sj] ? -1 : 1;
      i = ei, j = ej;
      continue;
    }
    const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
    if (x != y) {
      const int c = QString::localeAwareCompare(QString(x), QString(y));
      return c != 0 ? (c < 0 ? -1 : 1) : (x < y ? -1 : 1);
    }
    ++i, ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

TFileListModel::TFileListModel(QObject* parent) : QAbstractListModel(parent) {
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(300);
  // Reading a file can touch its access time, which the watcher reports too: refill only
  // when the names changed.
  connect(&refreshTimer_, &QTimer::timeout, this, [this] {
    if (Scan() != names_) Fill();
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { refreshTimer_.start(); });
}

const QSet<QString>& TFileListModel::ImageExtensions() {
  // Built on first use, after start-up registered the codecs and plug-ins: the classic
  // list plus every extension a registered reader takes.
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const char* e : kFilter) s.insert(QString::fromLatin1(e));
    const TPxFormatRegistry& registry = FormatRegistry();
    for (const TPxFileFormatInfo& row : registry.Rows()) {
      if (!registry.CanRead(row)) continue;
      for (const QString& e : QString::fromStdString(row.Extensions).toLower().split(QLatin1Char(';'), Qt::SkipEmptyParts))
        s.insert(e);
    }
    return s;
  }();
  return set;
}

bool TFileListModel::MatchesFilter(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  return ImageExtensions().contains(fileName.mid(dot + 1).toLower());
}

void TFileListModel::SetFolder(const QString& folder) {
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  folder_ = folder;
  if (!folder_.isEmpty() && QFileInfo(folder_).isDir()) watcher_.addPath(folder_);
  Fill();
  emit folderChanged();
}

void TFileListModel::Refresh() { Fill(); }

QStringList TFileListModel::Scan() const {
  QStringList names;
  std::error_code ec;
  if (!folder_.isEmpty()) {
    const std::filesystem::path dir(QFile::encodeName(folder_).toStdString());
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fe;
      if (!it->is_regular_file(fe)) continue;
      const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
      if (MatchesFilter(name)) names << name;
    }
  }
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int c = CompareNames(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

void TFileListModel::Fill() {
  emit aboutToRefill();
  QStringList names = Scan();
  beginResetModel();
  names_ = std::move(names);
  details_.clear();
  endResetModel();
  emit listFilled();
}

QString TFileListModel::Path(int row) const {
  if (row < 0 || row >= Count()) return {};
  return folder_.endsWith(QLatin1Char('/')) ? folder_ + names_[row] : folder_ + QLatin1Char('/') + names_[row];
}

int TFileListModel::RowOfName(const QString& name) const { return names_.indexOf(name); }

int TFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }
int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row >= Count()) return {};
  if (role == Qt::DecorationRole && index.column() == 0) {
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
  }
  if (role == Qt::ToolTipRole) return Path(row);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 0: return names_[row];
    case 2: return QFileInfo(names_[row]).suffix().toUpper();
    default: break;
  }
  auto it = details_.find(row);
  if (it == details_.end()) {
    const QFileInfo fi(Path(row));
    it = details_.insert(row, {fi.size(), fi.lastModified()});
  }
  if (index.column() == 1) return QLocale().formattedDataSize(it->first);
  return QLocale().toString(it->second, QLocale::ShortFormat);
}

QVariant TFileListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section >= 0 && section < headings_.size() ? headings_[section] : QVariant();
}

bool TFileListModel::setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role) {
  if (o != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 || section >= headings_.size())
    return false;
  headings_[section] = value.toString();
  emit headerDataChanged(o, section, section);
  return true;
}

}  // namespace px::platform
