/*
 * Finds the user guide for the current language pack and opens it with the desktop's handler for
 * local files when the Help command runs.
 */
#include "browser/help_commands.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "browser/command_group.h"
#include "browser/main_window.h"

namespace px::browser {

std::filesystem::path HelpGuideFile(const shell::TLanguages& languages) {
  // The guide files are looked for in the parent path of the language packs' default folder.
  const std::filesystem::path folder = shell::TLanguages::DefaultFolder().parent_path();
  std::error_code ec;
  // The pack names a file, never a path: a pack is a user-editable file.
  const std::filesystem::path named = std::filesystem::path(languages.HelpFile()).filename();
  // The pack's own guide is tried first, then the English guide; an empty name or a missing file
  // moves on, and the error_code keeps a file system error from throwing.
  for (const std::filesystem::path& candidate : {named, std::filesystem::path("Pictoralynx_en.html")})
    if (!candidate.empty() && std::filesystem::is_regular_file(folder / candidate, ec)) return folder / candidate;
  return {};
}

namespace {

class THelpCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actHelp", [this] {
      const std::filesystem::path guide = HelpGuideFile(window_.App().languages);
      // An empty path means no guide was found, and the command then does nothing.
      if (!guide.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(guide.string())));
    });
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeHelpCommands(TfmMainForm& window) { return std::make_unique<THelpCommands>(window); }

}  // namespace px::browser
