/*
 * Puts the whole command line together; the braced list is evaluated left to right, so its order
 * is also the registration order.
 */
#include "host/commands/commands.h"

#include <CLI/CLI.hpp>

namespace sondrel::host {

std::vector<Action> add_commands(CLI::App& app) {
  app.require_subcommand(1);
  app.set_version_flag("--version", "sondrel 0.1.0");
  return {add_call_command(app),     add_calibrate_command(app), add_design_command(app),
          add_settings_command(app), add_signals_command(app),   add_devices_command(app)};
}

}  // namespace sondrel::host
