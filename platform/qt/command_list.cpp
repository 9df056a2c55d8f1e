/*
 * Keeps named QActions built from TCommandSpec entries, found by name or taken in the order they
 * were added, and runs a registered handler whenever one fires. Each action's check state is held
 * in checked_ apart from Qt's own. For commands without autoCheck, Triggered restores that stored
 * state, so only SetChecked moves their mark. Commands sharing a nonzero group act as radio items:
 * checking one unchecks the rest.
 */
#include "platform/qt/command_list.h"

namespace px::platform {

TCommandList::TCommandList(QObject* parent) : QObject(parent) {}

QAction* TCommandList::Add(const TCommandSpec& spec) {
  // The list is each action's QObject parent, so the actions are deleted with it.
  auto* a = new QAction(QString::fromUtf8(spec.caption.data(), qsizetype(spec.caption.size())), this);
  a->setObjectName(QString::fromUtf8(spec.name.data(), qsizetype(spec.name.size())));
  if (!spec.shortcut.empty())
    a->setShortcut(QKeySequence(QString::fromUtf8(spec.shortcut.data(), qsizetype(spec.shortcut.size())),
                                QKeySequence::PortableText));
  a->setShortcutContext(Qt::WindowShortcut);
  // Grouped or self-toggling commands are checkable from the start; the others become checkable
  // when SetChecked first checks them.
  a->setCheckable(spec.group != 0 || spec.autoCheck);
  a->setEnabled(spec.enabled);
  // With a duplicate name, emplace keeps the first action for lookups by name, while the second is
  // still listed and still fires.
  byName_.emplace(std::string(spec.name), a);
  ordered_.push_back(a);
  specs_[a] = spec;
  checked_[a] = false;
  // The lambda passes the action itself, so Triggered finds its spec and handler without a name
  // lookup.
  connect(a, &QAction::triggered, this, [this, a] { Triggered(a); });
  return a;
}

QAction* TCommandList::Action(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

std::string TCommandList::NameOf(const QAction* action) const {
  auto it = specs_.find(action);
  return it == specs_.end() ? std::string() : std::string(it->second.name);
}

void TCommandList::OnExecute(std::string_view name, std::function<void()> handler) {
  // An unknown name is ignored; a second call for the same command replaces the earlier handler.
  if (QAction* a = Action(name)) handlers_[a] = std::move(handler);
}

bool TCommandList::Execute(std::string_view name) {
  QAction* a = Action(name);
  if (!a || !a->isEnabled()) return false;
  // trigger() goes through Qt's triggered signal, so check handling and the handler run just as
  // they do for a menu click.
  a->trigger();
  return true;
}

void TCommandList::Triggered(QAction* a) {
  const TCommandSpec& spec = specs_[a];
  if (spec.autoCheck) {
    // A grouped command works as a radio item: it cannot uncheck itself.
    const bool now = spec.group != 0 ? true : a->isChecked();
    SetChecked(spec.name, now);
  } else if (a->isCheckable()) {
    // This restores the stored value over Qt's toggle.
    a->setChecked(checked_[a]);  // only the handler decides
  }
  auto it = handlers_.find(a);
  if (it != handlers_.end() && it->second) it->second();
}

void TCommandList::SetChecked(std::string_view name, bool checked) {
  QAction* a = Action(name);
  if (!a) return;
  const TCommandSpec& spec = specs_[a];
  // Every command is scanned to find the others of the group.
  if (checked && spec.group != 0)
    for (auto& [other, s] : specs_)
      if (other != a && s.group == spec.group) {
        checked_[other] = false;
        const_cast<QAction*>(other)->setChecked(false);
      }
  checked_[a] = checked;
  if (!a->isCheckable() && checked) a->setCheckable(true);
  a->setChecked(checked);
}

bool TCommandList::IsChecked(std::string_view name) const {
  QAction* a = Action(name);
  if (!a) return false;
  auto it = checked_.find(a);
  return it != checked_.end() && it->second;
}

void TCommandList::SetEnabled(std::string_view name, bool enabled) {
  if (QAction* a = Action(name)) a->setEnabled(enabled);
}

void TCommandList::SetCaption(std::string_view name, const QString& caption) {
  if (QAction* a = Action(name)) a->setText(caption);
}

void TCommandList::SetSecondaryShortcuts(std::string_view name, const QList<QKeySequence>& keys) {
  QAction* a = Action(name);
  if (!a) return;
  QList<QKeySequence> all;
  // Only the first current shortcut is kept and all the others are replaced by `keys`; with no
  // current shortcut, the first of `keys` becomes the primary one.
  if (!a->shortcuts().isEmpty()) all << a->shortcuts().first();
  all << keys;
  a->setShortcuts(all);
}

}  // namespace px::platform
