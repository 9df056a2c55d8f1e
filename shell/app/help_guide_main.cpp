// Build step: pictoralynx-helpgen TEMPLATE LANGUAGES-FOLDER PACK-FILE OUTPUT
// writes the user guide with the keyboard table of the command table, in the pack's words.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "shell/app/help_guide.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TEMPLATE LANGUAGES-FOLDER PACK-FILE OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream guide;
  guide << in.rdbuf();
  px::shell::TLanguages languages;
  languages.Enumerate(argv[2]);
  bool loaded = false;
  for (size_t i = 0; i < languages.Packs().size() && !loaded; ++i)
    if (languages.Packs()[i].file.filename() == argv[3]) loaded = languages.Load(i);
  if (!in || !loaded) {
    std::fprintf(stderr, "%s: cannot read %s or the pack %s in %s\n", argv[0], argv[1], argv[3], argv[2]);
    return 1;
  }
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out << px::app::FillHelpGuide(guide.str(), px::app::HelpShortcuts(languages));
  return out.good() ? 0 : 1;
}
