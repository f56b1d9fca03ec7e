// The device options every measuring subcommand takes, and installing the chosen driver
// behind the platform layer for the routines' device runs.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace sondrel::host {

struct DeviceOptions {
  std::string device = "sim";   // "sim" or "soundcard[:NAME]"
  std::string room;             // stereo WAV of the room's impulse responses; "" = built-in
  std::string noise;            // noise RMS in dBFS, or "off"; "" = the room's own floor
  unsigned long long seed = 1;  // noise seed
  std::optional<long> latency;  // device latency in samples; unset = the room's own
};

// Adds --device, --room, --noise, --seed and --latency to a subcommand.
void add_device_options(CLI::App& command, DeviceOptions& options);

// Installs the driver the options choose; the driver stays installed while the returned
// handle lives. `rate` is the sampling rate of the routine that will run (the probe never
// passes it to the driver: a simulated room needs it to read or build its room; 44100
// when absent or unsupported, as the probe defaults it). Raises std::invalid_argument
// with a clear text for a bad option or room file.
std::shared_ptr<void> install_device(const DeviceOptions& options, double rate);

// For a routine run by name: checks the options' syntax now and installs a stand-in that
// builds the chosen driver when the routine first opens the device, so that a routine's own
// argument checks come first and a routine that never records builds nothing. The
// simulated room is made then: a room file at its own rate (the probe never passes the
// routine's rate to the driver), the built-in room at `routine_rate` (44100 when it is
// absent or unsupported); a sound card at `routine_rate`. The room's or card's errors
// (std::invalid_argument) come from that first open. Before it, the stand-in's sleeps wait
// for real for a sound card and take no time for the simulated room.
std::shared_ptr<void> install_device_when_opened(const DeviceOptions& options, double routine_rate);

}  // namespace sondrel::host
