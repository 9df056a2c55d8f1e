#pragma once
// The command-line tool's commands, as a library so tests can drive them.

#include <iosfwd>
#include <string>
#include <vector>

namespace px {

// Runs the tool with its arguments (without the program name); returns the exit status:
// 0 success, 1 some file failed, 2 bad usage.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace px
