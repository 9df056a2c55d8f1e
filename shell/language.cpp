/*
 * Finds, loads and applies language packs, and formats pack texts. Enumerate keeps the .lng files
 * of a folder whose Version matches kPackVersion. Load reads one of them into table_, with index_
 * mapping upper-cased keys to rows, so Text, Kept and ApplyTexts give empty texts until a pack is
 * loaded. ApplyTexts walks the window's text group, sends each text through ITextTarget and
 * refreshes the kept copies that other code reads later.
 */
#include "shell/language.h"

#include <algorithm>

#include "platform/registry/app_paths.h"
#include "platform/registry/atomic_file.h"
#include "shell/ini_text.h"
#include "shell/pack_encoding.h"
#include "shell/settings.h"

#ifndef PX_VERSION_TEXT
#define PX_VERSION_TEXT ""
#endif
#ifndef PX_RELEASE_DATE
#define PX_RELEASE_DATE ""
#endif

namespace px::shell {

namespace {

constexpr size_t kMaxPackBytes = 16u << 20;

// Only ASCII letters change, so keys that differ in the case of a non-ASCII letter stay distinct.
std::string UpperKey(std::string_view key) {
  std::string k(key);
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

std::optional<TIniText> ReadPack(const std::filesystem::path& file) {
  auto bytes = platform::ReadWholeFile(file, kMaxPackBytes);
  if (!bytes) return std::nullopt;
  return TIniText(DecodePackFile(*bytes));
}

bool IsPackFile(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  // The error_code overload skips an entry whose type cannot be read instead of throwing; folders
  // named like packs are skipped as well.
  if (!entry.is_regular_file(ec)) return false;
  const std::string ext = entry.path().extension().string();
  return EqualsNoCaseAscii(ext, ".lng");
}

}  // namespace

std::string NoLanguagesMessage() {
  return "There are no any installed languages! Please download a language pack from " +
         std::string(kLanguagesWebPage) + " and place it in the Languages folder.";
}

std::string NoCompatibleLanguageMessage() {
  return "Cannot find any compatible language! Please download the latest version of Pictoralynx from " +
         std::string(kLanguagesWebPage) + ".";
}

// Each outer step counts one code point and skips its continuation bytes (10xxxxxx), so no
// character is split. "héllo" with limit 2 gives "hé", three bytes, and limit 0 gives an empty
// text.
std::string CutToCharacters(std::string_view s, size_t limit) {
  size_t chars = 0, i = 0;
  while (i < s.size()) {
    if (chars == limit) return std::string(s.substr(0, i));
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(s);
}

std::string FormatPackText(std::string_view fmt, const std::vector<TFormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[index:]type with type d, u, s or x.
    size_t j = i + 1;
    size_t index = next;
    size_t digitsEnd = j;
    while (digitsEnd < fmt.size() && digitsEnd - j < 3 && fmt[digitsEnd] >= '0' && fmt[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd > j && digitsEnd < fmt.size() && fmt[digitsEnd] == ':') {
      index = std::stoul(std::string(fmt.substr(j, digitsEnd - j)));
      j = digitsEnd + 1;
    }
    const char type = j < fmt.size() ? static_cast<char>(fmt[j] | 0x20) : '\0';
    if (type != 'd' && type != 'u' && type != 's' && type != 'x') {
      // Only the '%' is emitted here; the loop then copies the characters that follow as plain
      // text, which leaves the sequence unchanged.
      out += '%';
      continue;
    }
    if (index < args.size()) {
      const TFormatArg& a = args[index];
      // Numbers print in decimal for d, u and s. x gives the upper-case hex of the 64-bit pattern,
      // so 255 becomes FF and -1 becomes FFFFFFFFFFFFFFFF. A text argument is printed as it is,
      // whatever the type letter.
      if (const auto* n = std::get_if<long long>(&a)) {
        if (type == 'x') {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(*n));
          out += buf;
        } else {
          out += std::to_string(*n);
        }
      } else {
        out += std::get<std::string>(a);
      }
    }
    // An unindexed placeholder continues after the last one used, so in "%2:s %s" the second
    // placeholder reads argument 3. A missing argument still advances the count.
    next = index + 1;
    i = j;
  }
  return out;
}

std::filesystem::path TLanguages::DefaultFolder() { return platform::DataFolder() / "Languages"; }

bool TLanguages::Enumerate(const std::filesystem::path& folder) {
  packs_.clear();
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (IsPackFile(*it)) files.push_back(it->path());
  // Directory order is arbitrary here; name order keeps the list stable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    const std::string ua = UpperKey(a.filename().string()), ub = UpperKey(b.filename().string());
    // Names are ordered without regard to case, with the exact names as tie-break, so "a.lng" and
    // "A.lng" keep a fixed order.
    return ua != ub ? ua < ub : a.filename() < b.filename();
  });
  for (const auto& file : files) {
    auto ini = ReadPack(file);
    // A pack without a Version reads kUnnamedPack, which differs from kPackVersion, so it is
    // dropped.
    if (!ini || ini->ReadString("Language Name", "Version", kUnnamedPack) != kPackVersion) continue;
    packs_.push_back({file, ini->ReadString("Language Name", "Language", kUnnamedPack)});
  }
  return !packs_.empty();
}

std::vector<std::string> TLanguages::DisplayNames() const {
  std::vector<std::string> names;
  for (const auto& p : packs_) names.push_back(p.displayName);
  return names;
}

bool TLanguages::Load(size_t index) {
  if (index >= packs_.size()) return false;
  // A pack that became unreadable loads as an empty one, as a missing section would.
  const TIniText ini = ReadPack(packs_[index].file).value_or(TIniText(""));
  charset_ = ini.ReadInteger("Charset", "Constant", 1);
  table_ = ini.Section("String Table");
  index_.clear();
  // emplace leaves an existing key alone, so among keys equal apart from case the first row wins;
  // table_ keeps them all.
  for (size_t i = 0; i < table_.size(); ++i) index_.emplace(UpperKey(table_[i].first), i);
  helpFile_ = ini.ReadString("Help", "Help_Filename", kDefaultHelpFile);
  return true;
}

bool TLanguages::SelectAtStartup(std::string& language) {
  auto loadNamed = [&](std::string_view name) {
    for (size_t i = 0; i < packs_.size(); ++i)
      if (packs_[i].displayName == name) return Load(i);
    return false;
  };
  if (loadNamed(language)) return true;
  // `language` is overwritten before the English pack is tried, even when that attempt also fails.
  language = std::string(kDefaultLanguage);
  return loadNamed(language);
}

bool TLanguages::SelectByName(std::string_view name, std::string& language,
                              const std::function<ITextTarget*(std::string_view)>& windowOf) {
  bool found = false;
  // The result of Load is ignored, so a pack that became unreadable still loads as empty and
  // counts as found.
  for (size_t i = 0; i < packs_.size(); ++i) {
    if (packs_[i].displayName != name) continue;
    Load(i);
    language = std::string(name);
    found = true;
  }
  // Windows are re-applied even when no pack matched, using whatever table is current.
  if (windowOf)
    for (auto key : kReapplyOrder)
      if (ITextTarget* window = windowOf(key)) ApplyTexts(key, *window);
  return found;
}

std::string TLanguages::Text(std::string_view key) const {
  auto it = index_.find(UpperKey(key));
  return it == index_.end() ? std::string() : table_[it->second].second;
}

bool TLanguages::HasText(std::string_view key) const { return index_.count(UpperKey(key)) > 0; }

void TLanguages::FreeStringTable() {
  // kept_ is left alone, so Kept still returns the last refreshed texts while Text returns empty.
  table_.clear();
  index_.clear();
}

std::string TLanguages::Kept(std::string_view key) const {
  auto it = kept_.find(UpperKey(key));
  return it == kept_.end() ? std::string() : it->second;
}

void TLanguages::RefreshKept(std::string_view key) { kept_[UpperKey(key)] = CutToCharacters(Text(key), kKeptTextLimit); }

void TLanguages::SetVersionInfo(std::string version, std::string releaseDate) {
  version_ = std::move(version);
  releaseDate_ = std::move(releaseDate);
}

void TLanguages::ApplyTexts(std::string_view windowKey, ITextTarget& window) {
  window.SetFontCharset(charset_);
  if (const TTextGroup* group = FindTextGroup(windowKey)) {
    std::string_view filling;  // the list control whose items are being added
    for (const TTextEntry& e : group->entries) {
      // Any other kind of entry ends a run of items, so a later run for the same control empties
      // it again.
      if (e.kind != TTextKind::ListItem) filling = {};
      switch (e.kind) {
        case TTextKind::WindowCaption: window.SetWindowCaption(Text(e.key)); break;
        case TTextKind::Caption: window.SetControlCaption(e.control, Text(e.key)); break;
        case TTextKind::Hint: window.SetControlHint(e.control, Text(e.key) + std::string(e.suffix)); break;
        case TTextKind::CommandCaption: window.SetCommandCaption(e.control, Text(e.key)); break;
        case TTextKind::ListColumn: window.SetListColumn(e.control, e.column, Text(e.key)); break;
        case TTextKind::ListItem:
          if (filling != e.control) {
            window.ClearListItems(e.control);
            filling = e.control;
          }
          window.AddListItem(e.control, Text(e.key));
          break;
        case TTextKind::CaptionFromKept: window.SetControlCaption(e.control, Kept(e.key)); break;
        case TTextKind::Kept: RefreshKept(e.key); break;
        case TTextKind::VersionLabel: {
          const std::string version = version_.empty() ? PX_VERSION_TEXT : version_;
          const std::string date = releaseDate_.empty() ? PX_RELEASE_DATE : releaseDate_;
          window.SetControlCaption(e.control, FormatPackText("Pictoralynx %s - %s", {version, date}));
          break;
        }
      }
    }
  }
  // This runs after the window's own entries, whether or not windowKey has a group, and relies on
  // a group for kAllWindows being defined.
  for (const TTextEntry& e : FindTextGroup(kAllWindows)->entries) RefreshKept(e.key);
}

}  // namespace px::shell
