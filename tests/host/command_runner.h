// Runs the sondrel command as a separate process with a given standard input, and
// collects its exit status, standard output and standard error.
#pragma once

#include <string>

namespace sondrel::test {

struct CommandResult {
  int status = -1;
  std::string out, err;
};

// `args` is appended to the command's path as shell words (quote them yourself).
CommandResult run_sondrel(const std::string& args, const std::string& stdin_text = "");

}  // namespace sondrel::test
