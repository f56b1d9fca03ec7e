// The subcommands of the sondrel command. Each adds itself to the application and
// returns the action to run when it is chosen; an action returns the exit status.
#pragma once

#include <functional>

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

}  // namespace sondrel::host
