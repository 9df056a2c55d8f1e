/*
 * Orders names in file-manager order, sorts entries by a key with name fallbacks, and lists a
 * folder in sorted batches. ListFolder reads the directory, skips directories and names the filter
 * refuses, stats each remaining entry relative to the open directory, sorts each batch with
 * SortEntries and hands it to the sink. The receiver can merge these batches with InsertPosition
 * because EntryBefore never calls two distinct names equal.
 */
#include "platform/qt/folder_listing.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace px::platform {

namespace {

bool AsciiAlnum(QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); }

// Falls back to code-unit order when CompareNames ties, so "a.jpg" and "A.jpg" still differ and
// only identical names give 0.
int NameOrder(const TFolderEntry& a, const TFolderEntry& b) {
  const int c = CompareNames(a.name, b.name);
  if (c != 0) return c;
  return a.name < b.name ? -1 : (b.name < a.name ? 1 : 0);
}

// The chosen key decides first; a tie on size, type or date, and the Name key itself, fall through
// to NameOrder.
int KeyOrder(const TFolderEntry& a, const TFolderEntry& b, TSortKey key) {
  switch (key) {
    case TSortKey::Name: break;
    case TSortKey::Size:
      if (a.size != b.size) return a.size < b.size ? -1 : 1;
      break;
    case TSortKey::Type: {
      const int c = CompareNames(TypeOf(a.name), TypeOf(b.name));
      if (c != 0) return c;
      break;
    }
    case TSortKey::Date:
      if (a.modified != b.modified) return a.modified < b.modified ? -1 : 1;
      break;
  }
  return NameOrder(a, b);
}

TFolderEntry EntryFromStat(QString name, const struct stat& st) {
  TFolderEntry e;
  e.name = std::move(name);
  e.size = static_cast<qint64>(st.st_size);
  // Whole milliseconds, so 12 s and 345678901 ns give 12345.
  e.modified = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return e;
}

}  // namespace

int CompareNames(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      // Runs of digits compare by value: leading zeros dropped, then length, then digits.
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      // Leading zeros are skipped but the last digit is kept, so "007" and "7" compare as "7" and
      // "000" as "0"; a tie moves on to the characters after the run.
      qsizetype si = i, sj = j;
      while (si + 1 < ei && a[si] == QLatin1Char('0')) ++si;
      while (sj + 1 < ej && b[sj] == QLatin1Char('0')) ++sj;
      // Without leading zeros the longer run is the larger number: "b9" against "b10" compares
      // length 1 to length 2, so b9 comes first.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (; si < ei; ++si, ++sj)
        if (a[si] != b[sj]) return a[si] < b[sj] ? -1 : 1;
      i = ei, j = ej;
      continue;
    }
    const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
    if (x != y) {
      // ASCII letters and digits order alike in every locale; the collator (slow enough to
      // dominate sorting a large folder) is asked only about the other characters.
      if (AsciiAlnum(x) && AsciiAlnum(y)) return x < y ? -1 : 1;
      // When the collator finds two different characters equal, code-unit order still decides, so
      // this never returns 0.
      const int c = QString::localeAwareCompare(QString(x), QString(y));
      return c != 0 ? (c < 0 ? -1 : 1) : (x < y ? -1 : 1);
    }
    ++i, ++j;
  }
  // Every compared character matched, so the longer name sorts after: "a" before "ab".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool EntryBefore(const TFolderEntry& a, const TFolderEntry& b, TSortOrder order) {
  const int c = KeyOrder(a, b, order.key);
  // Descending only flips the sign; c is 0 only for identical names, which therefore stay
  // unordered both ways.
  return order.descending ? c > 0 : c < 0;
}

void SortEntries(std::vector<TFolderEntry>& entries, TSortOrder order) {
  std::sort(entries.begin(), entries.end(),
            [order](const TFolderEntry& a, const TFolderEntry& b) { return EntryBefore(a, b, order); });
}

size_t InsertPosition(const std::vector<TFolderEntry>& sorted, const TFolderEntry& entry, TSortOrder order) {
  return static_cast<size_t>(std::upper_bound(sorted.begin(), sorted.end(), entry,
                                              [order](const TFolderEntry& a, const TFolderEntry& b) {
                                                return EntryBefore(a, b, order);
                                              }) -
                             sorted.begin());
}

QString TypeOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toUpper();
}

bool StatEntry(const QString& folder, const QString& name, TFolderEntry& entry) {
  struct stat st {};
  const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
  if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  entry = EntryFromStat(name, st);
  return true;
}

void ListFolder(const QString& folder, const std::function<bool(const QString&)>& accept, TSortOrder order,
                const std::atomic<bool>& cancel, const TBatchSink& batch) {
  std::vector<TFolderEntry> pending;
  size_t handed = 0;
  auto flush = [&](bool last) {
    SortEntries(pending, order);
    handed += pending.size();
    batch(std::move(pending), last);
    pending.clear();
  };
  // An empty folder name opens nothing and, like an unreadable folder, still gets one empty final
  // batch.
  DIR* dir = folder.isEmpty() ? nullptr : ::opendir(QFile::encodeName(folder).constData());
  if (dir) {
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
      if (cancel) break;
      // Entries with an unknown d_type pass here and are judged by the fstatat check below.
      if (d->d_type == DT_DIR) continue;
      const QString name = QFile::decodeName(d->d_name);
      if (name == QLatin1String(".") || name == QLatin1String("..") || !accept(name)) continue;
      struct stat st {};
      // Flags 0 follow links, so a link to a regular file is listed with its target's size and
      // date, and a link to a folder is dropped.
      if (::fstatat(fd, d->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      pending.push_back(EntryFromStat(name, st));
      // The first rows show at once; later batches double, so a folder of n files costs
      // the interface thread about log(n) merges.
      if (pending.size() >= std::max<size_t>(256, handed)) flush(false);
    }
    ::closedir(dir);
  }
  // A cancelled listing sends no final batch, and rows gathered since the last flush are dropped.
  if (!cancel) flush(true);
}

}  // namespace px::platform
