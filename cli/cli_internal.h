#pragma once
// Shared by the tool's command files.

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace px::cli {

inline constexpr const char* kProgram = "pictoralynx-cli";

// Bad usage: printed after the program's name, exit status 2.
class TUsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// "1 file", "3 files".
std::string CountOf(size_t n, const std::string& singular, const std::string& plural);

int CmdConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The keys --set takes, all or those of one format.
int CmdParams(const std::vector<std::string>& args, std::ostream& out);

// The convert command's options, one per line, for the help text.
std::string ConvertOptionsHelp();

}  // namespace px::cli
