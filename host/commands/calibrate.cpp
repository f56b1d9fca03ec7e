// sondrel calibrate --out DIR: a whole calibration on the chosen device, the simulated
// room by default: the measurement, the design and the verification measurement with the
// designed banks in the playback path (--no-verify skips it). Exit status 0 on success, 1
// on any failure, 3 when the microphone delivers no signal, 4 when a loudspeaker does not,
// 128 + the signal's number when interrupted (130 for SIGINT): then nothing is written.
// The settings and --out are checked before any measuring (host/formats/staging.h).
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>

#include "host/commands/commands.h"
#include "host/device.h"
#include "host/failure.h"
#include "host/formats/outputs.h"
#include "host/interrupt.h"
#include "host/progress.h"
#include "host/settings_options.h"
#include "sondrel/probe/platform.h"

namespace sondrel::host {

namespace {

struct CalibrateOptions {
  std::string out = "out/calibration";
  SettingsOptions settings;
  DeviceOptions device;
  bool verify = true;  // the verification measurement after the design
};

std::string source_text(const DeviceOptions& d) {
  if (d.device == "sim") return d.room.empty() ? "the built-in simulated room" : "the simulated room " + d.room;
  return "the sound card " + (d.device.size() > 10 ? d.device.substr(10) : std::string("(default)"));
}

int run_calibrate(const CalibrateOptions& o) {
  catch_interruptions();
  const Settings s = settings_text(o.settings).build(SettingsUse::measurement);
  OutputDirectory out(o.out, o.out);
  ProgressReporter progress(stderr, -1, o.settings.verbose);
  try {
    auto device = install_device(o.device, s.measurement.Fs.hz());
    std::optional<Calibration> c;
    try {
      c.emplace(calibrate(*platform::installed(), s, interruptible(progress.callbacks()), o.verify));
    } catch (const MeasurementError& e) {
      progress.finish_line();
      std::fprintf(stderr, "error: %s\n", e.text().c_str());
      return e.kind() == MeasurementError::Kind::silent_microphone ? silent_microphone_status
                                                                   : silent_loudspeaker_status;
    }
    progress.finish_line();
    device.reset();
    for (const auto& note : c->design.notes) progress.note(note);
    const Verification* v = c->verification ? &*c->verification : nullptr;
    const OutputSummary sum = write_outputs(out, s, source_text(o.device), &c->measurement, c->design, c->warnings, v);
    print_summary(stderr, o.out, &c->measurement, c->design, sum, v);
    return 0;
  } catch (const Cancelled&) {
    progress.finish_line();
    return interrupted_exit(out);
  }
}

}  // namespace

Action add_calibrate_command(CLI::App& app) {
  auto options = std::make_shared<CalibrateOptions>();
  CLI::App* cmd = app.add_subcommand("calibrate", "Measure both loudspeakers and design their corrections");
  cmd->add_option("--out", options->out, "output directory")->capture_default_str();
  add_settings_options(*cmd, options->settings);
  add_device_options(*cmd, options->device);
  cmd->add_flag("--verify,!--no-verify", options->verify,
                "measure again with the designed banks in the playback path (default; --no-verify skips it)");
  cmd->footer(
      "Exit status: 0 done, 1 failed, 3 the microphone delivers no signal, 4 a loudspeaker gives no signal, 130 "
      "interrupted (143 by SIGTERM).");
  return [cmd, options]() -> int { return cmd->parsed() ? run_calibrate(*options) : -1; };
}

}  // namespace sondrel::host
