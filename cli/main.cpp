/*
 * Entry point: passes every argument after the program name to RunCli and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return px::RunCli(args, std::cout, std::cerr);
}
