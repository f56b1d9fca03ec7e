// The sondrel command: runs a calibration and exposes every routine to scripts.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/failure.h"
#include "host/invocation.h"

namespace {

// What the command printed must have reached its standard output: one that could not be
// written (a full disk) turns a success into a failure, with the reason.
int finished(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  if (status != 0) return status;  // the failure has been told already
  const int e = errno;
  std::fprintf(stderr, "error: could not write to standard output: %s\n", e ? std::strerror(e) : "write error");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  sondrel::host::record_invocation(argc, argv);  // for the report: the command line and the time it ran
  CLI::App app{"Sondrel: loudspeaker calibration with Golay measurements and parallel-section correction"};
  std::vector<sondrel::host::Action> actions = sondrel::host::add_commands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return finished(app.exit(e));
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return finished(sondrel::host::run_reporting_failures([&]() -> int {
    for (auto& action : actions) {
      int status = action();
      if (status >= 0) return status;
    }
    return 0;
  }));
}
