#pragma once
// Qt's own texts (the file, colour and print dialogs, standard buttons) in the language of
// the chosen pack, from the translations the system's Qt installed.

#include <QString>
#include <string_view>

namespace px::platform {

// The language code of a pack's display name: "de" for "Deutsch (DE)"; empty when the
// name carries none.
QString PackLanguageCode(std::string_view displayName);

// Replaces the Qt translation in use by the one for `displayName`'s language (none for
// English, or when the system has none). True when one is installed.
bool UseQtTranslations(std::string_view displayName);

}  // namespace px::platform
