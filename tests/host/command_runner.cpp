/*
 * Runs the command through the shell with its standard streams redirected to files in a fresh
 * directory, and provides scratch directories that last as long as their object.
 */
#include "tests/host/command_runner.h"

#include <sys/wait.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace sondrel::test {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

CommandResult run_sondrel(const std::string& args, const std::string& stdin_text) {
  char dir_template[] = "/tmp/sondrel-cmd-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return {};
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  // The unnamed stream closes at the semicolon, so the input is on disk before the command starts.
  std::ofstream(in) << stdin_text;
  const std::string cmd = std::string(SONDREL_COMMAND) + " " + args + " <" + in + " >" + out + " 2>" + err;
  const int raw = std::system(cmd.c_str());
  CommandResult r;
  // system() gives a wait status: on Linux exit 1 arrives as 256 and is unpacked to 1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  rmdir(dir);
  return r;
}

TempDir::TempDir(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's in place, so path is set only afterwards.
  if (!mkdtemp(name.data())) throw std::runtime_error("no temporary directory " + name);
  path = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error_code, a failed removal does not throw from the destructor.
  std::filesystem::remove_all(path, ec);
}

}  // namespace sondrel::test
