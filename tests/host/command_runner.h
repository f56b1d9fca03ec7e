// Runs the sondrel command as a separate process with a given standard input, and
// collects its exit status, standard output and standard error.
#pragma once

#include <filesystem>
#include <string>

namespace sondrel::test {

struct CommandResult {
  int status = -1;
  std::string out, err;
};

// `args` is appended to the command's path as shell words (quote them yourself).
CommandResult run_sondrel(const std::string& args, const std::string& stdin_text = "");

// A fresh directory under /tmp named from `prefix`, removed with everything in it at the end.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix = "sondrel-host");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace sondrel::test
