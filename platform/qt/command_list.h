#pragma once
// The program's command list: named actions with captions, shortcuts, check groups and
// enabled states, shared by every menu, toolbar and key map.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QAction>
#include <QObject>

namespace px::platform {

struct TCommandSpec {
  std::string_view name;      // "actOpen"
  std::string_view caption;   // design-time caption, replaced by the language pack
  std::string_view shortcut;  // portable text, "Ctrl+Shift+A"; empty for none
  int group = 0;              // check group; 0 = none
  bool autoCheck = false;     // toggles its own check mark
  bool enabled = true;
};

class TCommandList : public QObject {
  Q_OBJECT
 public:
  explicit TCommandList(QObject* parent = nullptr);

  QAction* Add(const TCommandSpec& spec);
  QAction* Action(std::string_view name) const;  // nullptr for an unknown name
  std::vector<QAction*> Actions() const { return ordered_; }
  std::string NameOf(const QAction* action) const;

  // Runs `handler` when the command is executed (menu, button, shortcut or Execute).
  void OnExecute(std::string_view name, std::function<void()> handler);
  // Executes a command as the user would; false for an unknown or disabled command.
  bool Execute(std::string_view name);

  // Checking a grouped command unchecks the others of its group.
  void SetChecked(std::string_view name, bool checked);
  bool IsChecked(std::string_view name) const;
  void SetEnabled(std::string_view name, bool enabled);
  void SetCaption(std::string_view name, const QString& caption);
  // Replaces the secondary shortcuts, keeping the first.
  void SetSecondaryShortcuts(std::string_view name, const QList<QKeySequence>& keys);

 private:
  void Triggered(QAction* action);
  std::map<std::string, QAction*, std::less<>> byName_;
  std::vector<QAction*> ordered_;
  std::map<const QAction*, TCommandSpec> specs_;
  std::map<const QAction*, bool> checked_;
  std::map<const QAction*, std::function<void()>> handlers_;
};

}  // namespace px::platform
