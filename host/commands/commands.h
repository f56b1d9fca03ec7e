// The subcommands of the sondrel command. Each adds itself to the application and
// returns the action to run when it is chosen; an action returns the exit status.
#pragma once

#include <functional>
#include <vector>

namespace CLI {
class App;
}

namespace sondrel::host {

using Action = std::function<int()>;

Action add_call_command(CLI::App& app);
Action add_signals_command(CLI::App& app);
Action add_calibrate_command(CLI::App& app);
Action add_design_command(CLI::App& app);
Action add_settings_command(CLI::App& app);
Action add_devices_command(CLI::App& app);

// Every subcommand and the version flag on `app`, which then requires one subcommand; the
// actions in order: the first that returns 0 or more ran.
std::vector<Action> add_commands(CLI::App& app);

}  // namespace sondrel::host
