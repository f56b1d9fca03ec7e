// sondrel devices: the sound cards that --device soundcard:NAME can choose, one a line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands/commands.h"

#ifdef SONDREL_HAVE_SOUNDCARD
#include "drivers/soundcard/soundcard.h"
#endif

namespace sondrel::host {

namespace {

#ifdef SONDREL_HAVE_SOUNDCARD
int run_devices() {
  const std::vector<soundcard::SoundcardInfo> cards = soundcard::list_soundcards();
  // Finding no card is an answer, not a failure: the note goes to standard output and the status
  // is 0.
  if (cards.empty()) {
    std::printf("No sound cards found: PortAudio reaches no input or output device.\n");
    return 0;
  }
  // The starting widths are the lengths of the headings "name" and "host API", so a column is
  // never narrower than its heading.
  std::size_t name_width = 4, api_width = 8;
  for (const auto& c : cards) {
    name_width = std::max(name_width, c.name.size());
    api_width = std::max(api_width, c.host_api.size());
  }
  // The * width in a printf format takes an int, not a size_t.
  const int nw = static_cast<int>(name_width), aw = static_cast<int>(api_width);
  std::printf("%5s  %-*s  %-*s  %3s  %3s  %8s\n", "index", nw, "name", aw, "host API", "in", "out", "rate/Hz");
  for (const auto& c : cards) {
    std::string marks;
    if (c.default_input) marks += " default input";
    // A card that is the default both ways reads " default input, output"; one for output alone
    // reads " default output".
    if (c.default_output) marks += marks.empty() ? " default output" : ", output";
    std::printf("%5d  %-*s  %-*s  %3d  %3d  %8.0f%s\n", c.index, nw, c.name.c_str(), aw, c.host_api.c_str(),
                c.max_input_channels, c.max_output_channels, c.default_rate, marks.c_str());
  }
  return 0;
}
#else
// Keeps the subcommand present in a build without the driver, where it fails with status 1.
int run_devices() {
  std::fprintf(stderr, "error: this sondrel was built without the sound-card driver (SONDREL_SOUNDCARD=OFF)\n");
  return 1;
}
#endif

}  // namespace

Action add_devices_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "devices", "List the sound cards (index, name, host API, input and output channels, default rate)");
  // -1 means "not chosen" and sends the caller on to the next action.
  return [cmd]() -> int { return cmd->parsed() ? run_devices() : -1; };
}

}  // namespace sondrel::host
