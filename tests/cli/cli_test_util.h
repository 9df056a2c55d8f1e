/*
 * RunTool hands the arguments to RunCli with string streams and returns its exit status plus all
 * captured output and error text.
 */
#pragma once
// Running the command-line tool in-process.

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"

namespace px::test {

struct CliResult {
  int status;
  std::string out, err;
};

inline CliResult RunTool(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace px::test
