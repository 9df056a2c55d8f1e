#pragma once
// Properties of files and folders: name, folder, size, dates, owner and permissions, and
// for an image its size in pixels and its format (read without decoding the pixels).

#include <QDialog>
#include <QFormLayout>
#include <QStringList>

#include "shell/language.h"

namespace px::browser {

class TfmProperties : public QDialog {
  Q_OBJECT
 public:
  TfmProperties(const shell::TLanguages& languages, const QStringList& paths, QWidget* parent = nullptr);

  // The rows shown, caption and value, for tests.
  QList<QPair<QString, QString>> Rows() const;

 private:
  void AddRow(const char* key, const QString& value);
  void ShowOne(const QString& path);
  void ShowMany(const QStringList& paths);

  const shell::TLanguages& languages_;
  QFormLayout* form_;
};

}  // namespace px::browser
