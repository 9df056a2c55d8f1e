// What the package installs beside the programs, checked against what the build does:
// the desktop entry's MIME types, the man page and the bash completion.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "codecs/io/format_registry.h"
#include "codecs/io/text.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/register_codecs.h"
#include "platform/qt/file_list_model.h"
#include "shell/associations.h"
#include "tests/support/test_support.h"

namespace px {
namespace {

namespace fs = std::filesystem;

const fs::path kPackaging = fs::path(PX_SOURCE_DIR) / "packaging";
const fs::path kCli = fs::path(PX_BINARY_DIR) / "out" / "pictoralynx-cli";

// The whole file is read in binary mode. A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Empty parts are dropped and duplicates merge, so "a;;b;a" gives {a, b}.
std::set<std::string> Split(const std::string& text, char separator) {
  std::set<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty()) parts.insert(part);
  return parts;
}

// The value of a key of the desktop entry's main group.
std::string DesktopValue(const std::string& entry, const std::string& key) {
  // The first line that starts with "key=" wins, wherever it appears. A missing key gives an empty
  // string.
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// Lower-case extension → MIME types, from the shared MIME database ("weight:type:*.ext").
std::map<std::string, std::set<std::string>> MimeGlobs(const fs::path& globs2) {
  std::map<std::string, std::set<std::string>> types;
  std::istringstream in(Slurp(globs2));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // `a` and `b` are the first two colons. For "50:image/png:*.png", the type is "image/png" and
    // the pattern starts at b + 1.
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.compare(b + 1, 2, "*.") != 0) continue;
    std::string ext = line.substr(b + 3);
    // Anything after a further colon is cut off, leaving only the extension.
    ext = ext.substr(0, ext.find(':'));
    // Patterns with wildcards or bracket sets are skipped, and the extension is stored in lower
    // case so it matches the registry's lower-cased extensions.
    if (ext.find_first_of("*?[") == std::string::npos) types[LowerAscii(ext)].insert(line.substr(a + 1, b - a - 1));
  }
  return types;
}

// Whether `word` occurs in `text` not as part of a longer option or name.
bool HasWord(const std::string& text, const std::string& word) {
  // '-' and '_' count as name characters, so "--to" is not found inside "--total" or "x--to".
  auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  // The search restarts at at + 1, so a later standalone occurrence is still found after a
  // rejected one.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool startOk = at == 0 || !isNameChar(text[at - 1]);
    const size_t end = at + word.size();
    if (startOk && (end == text.size() || !isNameChar(text[end]))) return true;
  }
  return false;
}

// A file the desktop hands over is shown only when the program reads it and the browser
// lists its extension; the entry claims exactly those types.
TEST(DesktopEntry, ListsATypeOfEveryExtensionTheProgramShowsAndNothingElse) {
  const fs::path globs2 = "/usr/share/mime/globs2";
  if (!fs::exists(globs2)) GTEST_SKIP() << "shared MIME database missing: " << globs2;
  RegisterBuiltinCodecs();
  // The RAW plug-in is loaded from the build output, so its extensions count as readable.
  ASSERT_GT(RegisterRawPlugin(fs::path(PX_BINARY_DIR) / "out"), 0) << "the RAW plug-in is part of every build";

  auto typesOf = MimeGlobs(globs2);
  // Association extensions start with '.', which substr(1) strips. This adds types that the MIME
  // database may lack.
  for (const auto& row : shell::AssociationTable())  // the types the program adds itself
    typesOf[std::string(row.extension.substr(1))].insert(std::string(row.mimeType));
  const std::set<std::string> listed = Split(DesktopValue(Slurp(kPackaging / "pictoralynx.desktop"), "MimeType"), ';');
  ASSERT_FALSE(listed.empty());

  std::set<std::string> readable;
  for (const auto& row : FormatRegistry().Rows()) {
    if (!FormatRegistry().CanRead(row)) continue;
    for (const std::string& ext : Split(LowerAscii(row.Extensions), ';')) {
      // An extension counts only if the browser's filter accepts a file named "a.<ext>".
      if (!platform::TFileListModel::MatchesFilter(QString::fromStdString("a." + ext))) continue;
      const auto types = typesOf.find(ext);
      if (types == typesOf.end()) continue;  // no type anywhere: nothing to list
      readable.insert(types->second.begin(), types->second.end());
      bool any = false;
      // It is enough for any one of an extension's types to be listed.
      for (const auto& t : types->second) any = any || listed.count(t);
      EXPECT_TRUE(any) << "." << ext << " (" << row.FullName << ") is read, but none of its types is listed: "
                       << *types->second.begin();
    }
  }
  // In the other direction, every listed type must belong to some extension that is read and
  // shown.
  for (const auto& t : listed) EXPECT_TRUE(readable.count(t)) << t << " is listed, but the program shows no such file";
  // Unloading the plug-ins keeps the RAW formats out of later tests in the same process.
  UnloadFormatPlugins();
}

TEST(CommandLineDocs, ManPageAndCompletionKnowEveryCommandAndOptionOfTheHelp) {
  int status = -1;
  const std::string help = test::RunCommand(test::ShellQuote(kCli.string()) + " help", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> words;  // commands and options named by the help
  std::istringstream in(help);
  bool commands = false;
  for (std::string line; std::getline(in, line);) {
    // Lines after "Commands:" up to the next blank line that start with two spaces and a
    // lower-case letter give a command, taken as their first word.
    if (line == "Commands:") commands = true;
    else if (line.empty()) commands = false;
    else if (commands && line.rfind("  ", 0) == 0 && std::islower(static_cast<unsigned char>(line[2])))
      words.insert(line.substr(2, line.find(' ', 2) - 2));
    // A '-' at the start of a line or after a space, '[' or '|' begins an option, which runs over
    // hyphens and lower-case letters. For example, "[--to FMT]" gives "--to". A bare "-", "--", or
    // an option not ending in a lower-case letter is dropped.
    for (size_t at = line.find('-'); at != std::string::npos; at = line.find('-', at + 1)) {
      if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '[' && line[at - 1] != '|') continue;
      const size_t end = line.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", at);
      const std::string option = line.substr(at, end - at);
      if (option.size() > 1 && option != "--" && std::islower(static_cast<unsigned char>(option.back())))
        words.insert(option);
    }
  }
  // This checks that the parse found something before the documents are compared.
  ASSERT_TRUE(words.count("convert") && words.count("--to")) << help;

  std::string man = Slurp(kPackaging / "man" / "pictoralynx-cli.1");
  // Man pages write a hyphen as "\-". Erasing the backslash turns "\-\-to" into "--to" so HasWord
  // can find it.
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);
  const std::string completion = Slurp(kPackaging / "completion" / "pictoralynx-cli");
  for (const auto& word : words) {
    EXPECT_TRUE(HasWord(man, word)) << word << " is missing from the man page";
    EXPECT_TRUE(HasWord(completion, word)) << word << " is missing from the bash completion";
  }
}

TEST(CommandLineDocs, BashCompletionOffersCommandsOptionsAndWrittenExtensions) {
  const fs::path bashCompletion = "/usr/share/bash-completion/bash_completion";
  if (!fs::exists(bashCompletion)) GTEST_SKIP() << "bash-completion missing: " << bashCompletion;
  const struct {
    const char* line;  // the words typed, the last one being completed
    std::set<std::string> offered;
  } cases[] = {
      {"pictoralynx-cli co", {"convert"}},
      {"pictoralynx-cli convert --fo", {"--format"}},
      {"pictoralynx-cli convert --format t", {"tga", "tiff"}},
      {"pictoralynx-cli convert --to jp", {"jpg", "jpeg", "jpe", "jp2", "jpc"}},
      {"pictoralynx-cli formats ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The script loads bash-completion and the program's completion, puts the built CLI first on
    // PATH, and fills COMP_LINE, COMP_POINT, COMP_WORDS and COMP_CWORD as bash would. It then
    // calls _pictoralynx_cli and prints COMPREPLY one entry per line.
    const std::string script = "source " + test::ShellQuote(bashCompletion.string()) + "; source " +
                               test::ShellQuote((kPackaging / "completion" / "pictoralynx-cli").string()) +
                               "; PATH=" + test::ShellQuote(kCli.parent_path().string()) + ":$PATH" +
                               "; COMP_LINE=" + test::ShellQuote(c.line) +
                               "; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<< \"$COMP_LINE\"" +
                               "; [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')" +
                               "; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _pictoralynx_cli" +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    int status = -1;
    // stderr is merged into the output so that a failing script shows its errors in the failure
    // message.
    const std::string out = test::RunCommand("bash -c " + test::ShellQuote(script) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // Split drops empty lines, so an empty COMPREPLY gives the empty set expected for "formats ".
    EXPECT_EQ(Split(out, '\n'), c.offered) << out;
  }
}

}  // namespace
}  // namespace px
