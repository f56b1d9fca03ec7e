// sondrel settings: prints the documented example settings file (every key with its
// default and a comment).
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/commands/commands.h"
#include "sondrel/calibration/settings.h"

namespace sondrel::host {

Action add_settings_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("settings", "Print the documented example settings file");
  return [cmd]() -> int {
    if (!cmd->parsed()) return -1;
    std::fputs(example_settings().c_str(), stdout);
    return 0;
  };
}

}  // namespace sondrel::host
