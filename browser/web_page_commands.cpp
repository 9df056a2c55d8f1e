// The program's web pages.

#include <QDesktopServices>
#include <QUrl>

#include "browser/command_group.h"
#include "browser/main_window.h"

namespace px::browser {

namespace {

constexpr const char* kSiteAddress = "https://pictoralynx.example.org/";

// Appends a relative path to the site address, which already ends in a slash, so path should not
// start with one; an empty path opens the site's root. The desktop's default handler opens it, and
// the result is ignored.
void OpenPage(const char* path) {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kSiteAddress) + QLatin1String(path)));
}

class TWebPageCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actWebsite", [] { OpenPage(""); });
    // The FAQ and support pages are always requested in English, whatever the user's language
    // pack.
    c.OnExecute("actFAQ", [] { OpenPage("index.php?id=faq&lang=en"); });
    c.OnExecute("actSupportCenter", [] { OpenPage("index.php?id=support&lang=en"); });
    c.OnExecute("actSupportForum", [] { OpenPage("forum/"); });
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeWebPageCommands(TfmMainForm& window) { return std::make_unique<TWebPageCommands>(window); }

}  // namespace px::browser
