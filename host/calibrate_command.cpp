// sondrel calibrate --out DIR: a whole calibration on the chosen device, the simulated
// room by default. Exit status 0 on success, 1 on any failure, 3 when the microphone
// delivers no signal.
#include <CLI/CLI.hpp>
#include <memory>

#include "host/calibration.h"
#include "host/commands.h"
#include "host/device.h"
#include "host/outputs.h"
#include "host/settings_options.h"

namespace sondrel::host {

namespace {

struct CalibrateOptions {
  std::string out = "out/calibration";
  SettingsOptions settings;
  DeviceOptions device;
};

std::string source_text(const DeviceOptions& d) {
  if (d.device == "sim") return d.room.empty() ? "the built-in simulated room" : "the simulated room " + d.room;
  // The first ten characters are dropped, so a device string of 14 yields its last four, and one
  // of ten or fewer yields "(default)".
  return "the sound card " + (d.device.size() > 10 ? d.device.substr(10) : std::string("(default)"));
}

int run_calibrate(const CalibrateOptions& o) {
  Settings s = load(o.settings, true);
  ProgressReporter progress(stderr, -1, o.settings.verbose);
  // measure is handed no device, so one has to be installed before it runs, at the same rate s.Fs
  // that the measurement and the design use.
  auto device = install_device(o.device, s.Fs);
  MeasurementResult m;
  try {
    m = measure(s, progress);
  } catch (const SilentMicrophone& e) {
    progress.finish_line();
    std::fprintf(stderr, "error: %s\n", e.what());
    // Only a silent microphone gets its own status here; any other exception leaves run_calibrate
    // uncaught.
    return silent_microphone_status;
  }
  // The design works from m alone, so the device is let go first.
  device.reset();
  DesignResult d = design(s, m.ImpulseResponse, s.Fs);
  OutputSummary sum = write_outputs(o.out, s, source_text(o.device), &m, d);
  print_summary(stderr, o.out, m.passes.size(), m.Lerror, m.Rerror, d, sum);
  return 0;
}

}  // namespace

Action add_calibrate_command(CLI::App& app) {
  // Shared, because CLI11 writes the parsed values into this object by reference and the returned
  // action reads it after this function has ended.
  auto options = std::make_shared<CalibrateOptions>();
  CLI::App* cmd = app.add_subcommand("calibrate", "Measure both loudspeakers and design their corrections");
  cmd->add_option("--out", options->out, "output directory")->capture_default_str();
  add_settings_options(*cmd, options->settings);
  add_device_options(*cmd, options->device);
  cmd->footer("Exit status: 0 done, 1 failed, 3 the microphone delivers no signal.");
  return [cmd, options]() -> int { return cmd->parsed() ? run_calibrate(*options) : -1; };
}

}  // namespace sondrel::host
