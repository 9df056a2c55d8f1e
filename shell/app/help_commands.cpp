/*
 * Finds the user guide next to the languages folder and opens it in the desktop's handler when
 * "actHelp" runs.
 */
#include "shell/app/help_commands.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace px::app {

// The pack's named guide is tried first, then Pictoralynx_en.html. Errors fill `ec`, so a failed
// check counts as missing, and the result is empty when neither file exists.
std::filesystem::path HelpGuideFile(const shell::TLanguages& languages) {
  const std::filesystem::path folder = shell::TLanguages::DefaultFolder().parent_path();
  std::error_code ec;
  // The pack names a file, never a path: a pack is a user-editable file.
  const std::filesystem::path named = std::filesystem::path(languages.HelpFile()).filename();
  for (const std::filesystem::path& candidate : {named, std::filesystem::path("Pictoralynx_en.html")})
    if (!candidate.empty() && std::filesystem::is_regular_file(folder / candidate, ec)) return folder / candidate;
  return {};
}

void InstallHelpCommands(platform::TCommandList& commands, const shell::TLanguages& languages) {
  commands.OnExecute("actHelp", [&languages] {
    const std::filesystem::path guide = HelpGuideFile(languages);
    // With no guide found, the command does nothing.
    if (!guide.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(guide.string())));
  });
}

}  // namespace px::app
