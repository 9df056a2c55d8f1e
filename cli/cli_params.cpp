// The params command: the keys --set takes, with their type, default and allowed values.

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <set>

#include "cli/cli_internal.h"
#include "codecs/io/params.h"
#include "codecs/io/text.h"

namespace px::cli {

namespace {

// The group of a key: the part before its first underscore ("JPEG" of "JPEG_Quality").
std::string GroupOf(const std::string& key) {
  const size_t underscore = key.find('_');
  return underscore == std::string::npos ? "" : UpperAscii(key.substr(0, underscore));
}

// Extensions people type for a format whose keys go by another name.
std::string GroupFor(const std::string& format) {
  static const std::pair<const char*, const char*> kAliases[] = {
      {"JPG", "JPEG"}, {"JPE", "JPEG"}, {"TIF", "TIFF"}, {"JP2", "J2000"}, {"J2K", "J2000"}, {"JPEG2000", "J2000"}};
  std::string group = UpperAscii(format);
  if (!group.empty() && group.front() == '.') group.erase(0, 1);
  for (const auto& [alias, name] : kAliases)
    if (group == alias) return name;
  return group;
}

}  // namespace

int CmdParams(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() > 1) throw TUsageError("params takes at most one format");
  const auto infos = TIOParamsVals::FieldInfos();
  std::string group;
  if (!args.empty()) {
    group = GroupFor(args[0]);
    const bool known = std::any_of(infos.begin(), infos.end(), [&](const auto& f) { return GroupOf(f.key) == group; });
    if (!known) {
      std::set<std::string> groups;
      for (const auto& f : infos)
        if (!GroupOf(f.key).empty()) groups.insert(LowerAscii(GroupOf(f.key)));
      std::string list;
      for (const auto& g : groups) list += (list.empty() ? "" : ", ") + g;
      throw TUsageError("no parameters for \"" + args[0] + "\" (formats with parameters: " + list + ")");
    }
  }
  out << std::left << std::setw(32) << "key" << std::setw(9) << "type" << std::setw(14) << "default"
      << "allowed\n";
  for (const auto& f : infos) {
    if (!group.empty() && GroupOf(f.key) != group) continue;
    const std::string shown = f.defaultText.empty() ? "\"\"" : f.defaultText;
    out << std::setw(32) << f.key << std::setw(9) << f.type << std::setw(14) << shown
        << (shown.size() >= 14 ? "  " : "") << f.allowed << "\n";
  }
  return 0;
}

}  // namespace px::cli
