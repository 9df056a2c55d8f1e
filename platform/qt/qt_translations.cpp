/*
 * Takes the language code from the last parentheses of a pack's name and swaps the single Qt
 * translator kept here for Qt's own catalogue in that language.
 */
#include "platform/qt/qt_translations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace px::platform {

QString PackLanguageCode(std::string_view displayName) {
  const QString name = QString::fromUtf8(displayName.data(), static_cast<qsizetype>(displayName.size()));
  const qsizetype open = name.lastIndexOf(QLatin1Char('(')), close = name.lastIndexOf(QLatin1Char(')'));
  // There must be a '(' before a later ')' with something between them, so "Deutsch ()" gives an
  // empty code.
  if (open < 0 || close <= open + 1) return {};
  const QString code = name.mid(open + 1, close - open - 1).trimmed().toLower();
  // Only letters and underscores pass, so "(pt_BR)" gives "pt_br", while anything with a dot or
  // slash is refused.
  for (QChar c : code)
    if (!c.isLetter() && c != QLatin1Char('_')) return {};  // a code, never a path
  return code;
}

bool UseQtTranslations(std::string_view displayName) {
  static std::unique_ptr<QTranslator> current;
  // The previous translator is removed first, so switching to English or a failed load leaves Qt's
  // texts untranslated.
  if (current) {
    QCoreApplication::removeTranslator(current.get());
    current.reset();
  }
  const QString code = PackLanguageCode(displayName);
  if (code.isEmpty() || code == QLatin1String("en")) return false;
  auto translator = std::make_unique<QTranslator>();
  // "qt_<code>" gathers qtbase and the other modules' catalogues.
  if (!translator->load(QStringLiteral("qt_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return false;
  QCoreApplication::installTranslator(translator.get());
  current = std::move(translator);
  return true;
}

}  // namespace px::platform
