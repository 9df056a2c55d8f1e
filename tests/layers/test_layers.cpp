// The module order, checked on the sources: a file includes only its own module and
// modules of lower layers, a CMake target links only targets of its own or lower layers,
// and nothing outside codecs/ reaches a format's own folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first; a path belongs to the longest prefix that matches it. Keep in step with
// the drawing in docs/architecture.md.
const std::vector<std::pair<std::string, int>> kLayers = {
    {"codecs/", 0},
    {"platform/registry/", 1},  // the store every setting lives in
    {"shell/", 2},              // the Qt-free settings, language packs and associations
    {"conversion/", 3},
    {"editing/", 3},
    {"platform/", 4},
    {"browser/folder_chooser", 5},  // a dialog of its own, which the other dialogs use
    {"viewer/", 6},
    {"preferences/", 6},
    {"dialogs/", 6},
    {"conversion/dialog/", 6},
    {"browser/", 7},  // the main window opens the viewer and the dialogs
    {"shell/app/", 8},
    {"cli/", 8},
};

// The folders of codecs/ that the rest of the program may include; the others are
// formats and the coders they share.
const std::vector<const char*> kCodecServices = {"codecs/io/", "codecs/colour/", "codecs/metadata/", "codecs/plugins/"};

// Folders that are tools around the program, free to use any layer.
const std::vector<std::string> kOutside = {"tests/", "bench/", "fuzz/", "build", "docs/", "scripts/", "Languages/"};

struct TModule {
  std::string prefix;
  int layer = -1;
};

TModule ModuleOf(const std::string& path) {
  TModule best;
  for (const auto& [prefix, layer] : kLayers)
    if (path.starts_with(prefix) && prefix.size() > best.prefix.size()) best = {prefix, layer};
  return best;
}

bool Outside(const std::string& path) {
  return std::any_of(kOutside.begin(), kOutside.end(), [&](const std::string& o) { return path.starts_with(o); }) ||
         path.find('/') == std::string::npos;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of the program below the source root, as a relative path with '/'.
std::vector<std::string> Sources(const std::vector<std::string>& extensions, const std::string& fileName = {}) {
  std::vector<std::string> out;
  const fs::path root = PX_SOURCE_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      if (rel.starts_with('.') || Outside(rel + "/")) it.disable_recursion_pending();
      continue;
    }
    const std::string name = it->path().filename().string();
    const bool wanted = fileName.empty() ? std::find(extensions.begin(), extensions.end(), it->path().extension()) !=
                                               extensions.end()
                                         : name == fileName;
    if (wanted && !Outside(rel)) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Layers, IncludesGoOnlyDownward) {
  static const std::regex include(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::vector<std::string> faults;
  for (const std::string& file : Sources({".h", ".cpp", ".hpp", ".c"})) {
    const TModule from = ModuleOf(file);
    if (from.layer < 0) continue;
    std::istringstream lines(ReadAll(fs::path(PX_SOURCE_DIR) / file));
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string target = m[1];
      const TModule to = ModuleOf(target);
      if (to.layer < 0) continue;  // a header beside the file, or generated
      if (to.prefix != from.prefix && to.layer >= from.layer)
        faults.push_back(file + " includes " + target);
      // A format's folder is private to codecs/: the rest of the program uses the services.
      if (!file.starts_with("codecs/") && target.starts_with("codecs/") && std::count(target.begin(), target.end(), '/') > 1 &&
          std::none_of(kCodecServices.begin(), kCodecServices.end(), [&](const char* p) { return target.starts_with(p); }))
        faults.push_back(file + " includes a format's own header " + target);
    }
  }
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string s;
    for (const auto& f : faults) s += f + "\n";
    return s;
  }();
}

TEST(Layers, TargetsLinkOnlyDownward) {
  static const std::regex library(R"(add_(?:library|executable)\(\s*([A-Za-z0-9_\-]+))");
  static const std::regex links(R"(target_link_libraries\(\s*([A-Za-z0-9_\-]+)([^)]*)\))");
  static const std::regex word(R"([A-Za-z0-9_\-:]+)");
  const auto lists = Sources({}, "CMakeLists.txt");
  std::map<std::string, std::string> folderOf;  // target -> the folder that defines it
  for (const std::string& list : lists) {
    const std::string text = ReadAll(fs::path(PX_SOURCE_DIR) / list);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), library); it != std::sregex_iterator(); ++it)
      folderOf[(*it)[1]] = list;
  }
  // Targets that stand apart from the rest of their folder.
  folderOf["pxfolderchooser"] = "browser/folder_chooser";
  ASSERT_GT(folderOf.size(), 10u);
  std::vector<std::string> faults;
  for (const std::string& list : lists) {
    const std::string text = ReadAll(fs::path(PX_SOURCE_DIR) / list);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), links); it != std::sregex_iterator(); ++it) {
      const auto self = folderOf.find((*it)[1]);
      if (self == folderOf.end()) continue;
      const TModule from = ModuleOf(self->second);
      const std::string args = (*it)[2];
      for (auto w = std::sregex_iterator(args.begin(), args.end(), word); w != std::sregex_iterator(); ++w) {
        const auto dep = folderOf.find((*w)[0]);
        if (dep == folderOf.end()) continue;
        const TModule to = ModuleOf(dep->second);
        if (from.layer >= 0 && to.layer >= 0 && to.prefix != from.prefix && to.layer >= from.layer)
          faults.push_back(self->first + " (" + self->second + ") links " + dep->first + " (" + dep->second + ")");
      }
    }
  }
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string s;
    for (const auto& f : faults) s += f + "\n";
    return s;
  }();
}

}  // namespace
