#include "host/device.h"

#include <CLI/CLI.hpp>

namespace sondrel::host {

void add_device_options(CLI::App& command, DeviceOptions& options) {
  command.add_option("--device", options.device, "sim (the simulated room) or soundcard[:NAME]");
  command.add_option("--room", options.room, "stereo WAV: channel 1 left loudspeaker to microphone, channel 2 right");
  command.add_option("--noise", options.noise, "noise RMS in dBFS, or off (default: the room's floor)");
  command.add_option("--seed", options.seed, "seed of the simulated noise (default 1)");
  command.add_option("--latency", options.latency, "device latency in samples (default: the room's)");
}

std::shared_ptr<void> install_device(const DeviceOptions& options, double rate) {
  (void)options;
  (void)rate;
  return nullptr;
}

}  // namespace sondrel::host
