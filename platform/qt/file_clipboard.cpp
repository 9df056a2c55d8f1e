/*
 * Puts file lists on the clipboard and reads them back in the forms file managers use. Writing
 * fills the URI list, the GNOME action list, the KDE cut marker when cutting, and plain text with
 * one path per line. Reading tries the GNOME list first, then the URI list with the KDE marker,
 * then plain text headed by the Nautilus line. Only local files are kept.
 */
#include "platform/qt/file_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace px::platform {

namespace {

constexpr auto kGnomeFiles = "x-special/gnome-copied-files";
constexpr auto kKdeCut = "application/x-kde-cutselection";
// Newer GNOME Files also puts its list into the plain text under this first line.
constexpr auto kNautilusText = "x-special/nautilus-clipboard";

// URLs that do not name local files are dropped.
QStringList LocalPaths(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls)
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
  return paths;
}

// "cut" or "copy", then one URI per line.
std::optional<TClipboardFiles> FromActionList(const QByteArray& bytes) {
  // A trailing newline leaves an empty last line, which the loop below skips.
  QList<QByteArray> lines = bytes.split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QByteArray action = lines.takeFirst().trimmed();
  // A first line other than cut or copy rejects the whole list.
  if (action != "cut" && action != "copy") return std::nullopt;
  QList<QUrl> urls;
  for (const QByteArray& line : lines)
    if (!line.trimmed().isEmpty()) urls << QUrl::fromEncoded(line.trimmed());
  TClipboardFiles files{LocalPaths(urls), action == "cut"};
  // A list that names no local file gives nullopt, so FileListFromMimeData tries the next form.
  if (files.paths.isEmpty()) return std::nullopt;
  return files;
}

}  // namespace

QMimeData* FileListMimeData(const QStringList& paths, bool cut) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QByteArray gnome = cut ? "cut" : "copy";
  for (const QString& path : paths) {
    urls << QUrl::fromLocalFile(path);
    // Each path follows the action word on its own line as an encoded file URL.
    gnome += '\n' + urls.back().toEncoded();
  }
  data->setUrls(urls);  // text/uri-list
  data->setData(kGnomeFiles, gnome);
  if (cut) data->setData(kKdeCut, "1");
  data->setText(paths.join('\n'));
  return data;
}

std::optional<TClipboardFiles> FileListFromMimeData(const QMimeData* data) {
  if (!data) return std::nullopt;
  if (data->hasFormat(kGnomeFiles))
    if (auto files = FromActionList(data->data(kGnomeFiles))) return files;
  if (data->hasUrls()) {
    // The files count as cut when the KDE marker's data starts with '1'; without the marker the
    // data is empty and they count as copied.
    TClipboardFiles files{LocalPaths(data->urls()), data->data(kKdeCut).startsWith('1')};
    if (!files.paths.isEmpty()) return files;
  }
  if (data->hasText()) {
    const QByteArray text = data->text().toUtf8();
    // Text without a newline gives indexOf -1, so mid(0) passes the whole text; its first line is
    // then the Nautilus marker, neither cut nor copy, and it is rejected.
    if (text.startsWith(kNautilusText)) return FromActionList(text.mid(text.indexOf('\n') + 1));
  }
  return std::nullopt;
}

void PutFilesOnClipboard(const QStringList& paths, bool cut) {
  QGuiApplication::clipboard()->setMimeData(FileListMimeData(paths, cut));
}

std::optional<TClipboardFiles> FilesOnClipboard() {
  return FileListFromMimeData(QGuiApplication::clipboard()->mimeData());
}

void ClearFilesFromClipboard() {
  // The clipboard is cleared only while it holds files, so an image or text copied since is left
  // alone.
  if (FilesOnClipboard()) QGuiApplication::clipboard()->clear();
}

}  // namespace px::platform
