// The sondrel command: runs a calibration and exposes every routine to scripts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/failure.h"
#include "host/invocation.h"

int main(int argc, char** argv) {
  sondrel::host::record_invocation(argc, argv);  // for the report: the command line and the time it ran
  CLI::App app{"Sondrel: loudspeaker calibration with Golay measurements and parallel-section correction"};
  std::vector<sondrel::host::Action> actions = sondrel::host::add_commands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return sondrel::host::run_reporting_failures([&]() -> int {
    for (auto& action : actions) {
      int status = action();
      if (status >= 0) return status;
    }
    return 0;
  });
}
