#pragma once
// File-type associations: the 46 extensions the program can open when the desktop asks,
// their entries in the registry store (with the previous owner kept as a backup), and
// the freedesktop side that makes the desktop actually start the program: a .desktop
// file, a default per MIME type in mimeapps.list (the previous default kept and given
// back), and MIME globs for extensions the shared MIME database does not know.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"
#include "shell/settings_apply.h"

namespace px::shell {

struct TAssociationRow {
  std::string_view extension;  // with the dot
  std::string_view typeName;   // default value of the type key
  std::string_view iconFile;   // in Icons/ beside the executable
  std::string_view mimeType;   // what the desktop calls files of this extension
  bool extraGlob = false;      // the shared MIME database lacks this extension; we add it
};

inline constexpr size_t kAssociationCount = 46;
const std::array<TAssociationRow, kAssociationCount>& AssociationTable();
// The extensions in upper case without the dot, as the preferences list shows them.
std::vector<std::string> AssociationLabels();

inline constexpr std::string_view kFileExtsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
inline constexpr std::string_view kBackupValueName = "Pictoralynx.bak";
inline constexpr std::string_view kMimeBackupKey = "Software\\Pictoralynx\\MimeDefaults";
inline constexpr std::string_view kDesktopFileName = "pictoralynx.desktop";
inline constexpr std::string_view kMimePackageName = "pictoralynx.xml";

// "Pictoralynx." + the extension without its dot.
std::string ProgramIdOf(const TAssociationRow& row);

struct TAssociationEnvironment {
  std::filesystem::path program;     // the executable the desktop starts
  std::filesystem::path dataHome;    // $XDG_DATA_HOME
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME
  bool updateMimeDatabase = true;    // run update-mime-database after changing our globs
  // The running executable and the XDG folders of the environment.
  static TAssociationEnvironment FromProcess();
};

class TAssociations {
 public:
  TAssociations(reg::TRegistryStore& store, TAssociationEnvironment env);

  // Associated = "Progid" of the extension names our type. A value that cannot be read
  // stops the reading; rows not read count as not associated.
  std::vector<bool> ReadStates() const;
  // Associates (on) or gives back (off) one row, then saves.
  void Set(size_t row, bool on);
  // The changes the preferences dialog found, in order, then one save.
  void Apply(const std::vector<TAssociationChange>& changes);

  const TAssociationEnvironment& Environment() const { return env_; }

 private:
  bool IsAssociated(size_t row) const;
  void Associate(size_t row, struct TDesktopSide& desktop);
  void Restore(size_t row, struct TDesktopSide& desktop);

  reg::TRegistryStore& store_;
  TAssociationEnvironment env_;
};

// Desktop-entry helpers, exposed for tests.
// One argument of an Exec line, quoted and escaped so that no character of the path can
// act as a field code, a quote or a separator.
std::string QuoteExecArgument(std::string_view argument);
std::string DesktopFileText(const std::filesystem::path& program);

}  // namespace px::shell
