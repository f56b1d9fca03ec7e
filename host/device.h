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

}  // namespace sondrel::host
