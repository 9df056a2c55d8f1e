// The help file and the program's web pages.

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "platform/registry/app_paths.h"

namespace px::browser {

namespace {

constexpr const char* kSiteAddress = "https://pictoralynx.example.org/";

void OpenPage(const char* path) {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kSiteAddress) + QLatin1String(path)));
}

class THelpCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actHelp", [this] {
      const std::string help = window_.App().languages.HelpFile();
      const QString file = QString::fromStdString((platform::ExecutableFolder() / help).string());
      if (QFileInfo(file).isFile()) QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    });
    c.OnExecute("actWebsite", [] { OpenPage(""); });
    c.OnExecute("actFAQ", [] { OpenPage("index.php?id=faq&lang=en"); });
    c.OnExecute("actSupportCenter", [] { OpenPage("index.php?id=support&lang=en"); });
    c.OnExecute("actSupportForum", [] { OpenPage("forum/"); });
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeHelpCommands(TfmMainForm& window) { return std::make_unique<THelpCommands>(window); }

}  // namespace px::browser
