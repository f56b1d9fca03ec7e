// sondrel design IR.wav --out DIR: the design half on a stereo impulse response measured
// by any tool, at its own rate. The response is brought to the 8192 samples the transfer
// function takes: cut after sample 8192, or zero-padded.
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>

#include "host/commands/commands.h"
#include "host/formats/outputs.h"
#include "host/progress.h"
#include "host/settings_options.h"

namespace sondrel::host {

namespace {

struct DesignOptionsCli {
  std::string input;
  std::string out = "out/design";
  SettingsOptions settings;
};

int run_design(const DesignOptionsCli& o) {
  const WavFile wav = read_wav(o.input);
  const ImpulseResponses ir = stereo_pair(wav, o.input);
  if (wav.frames() < 64)
    throw InputFileError(o.input + " holds only " + std::to_string(wav.frames()) +
                         " samples; an impulse response needs at least 64");
  if (wav.rate < 8000 || wav.rate > 384000)
    throw InputFileError(o.input + " is at " + number_text(wav.rate) + " Hz; expected 8000 to 384000 Hz");
  for (const auto& channel : wav.channels)
    for (double v : channel)
      if (!std::isfinite(v)) throw InputFileError(o.input + " holds samples that are not finite numbers");
  const SampleRate rate{wav.rate};
  const Settings s = settings_text(o.settings).build_at_rate(rate);
  ProgressReporter progress(stderr, -1, o.settings.verbose);
  const Design d = design(ir, rate, s, progress.callbacks());
  for (const auto& note : d.notes) progress.note(note);
  const OutputSummary sum = write_outputs(o.out, s, o.input, nullptr, d, d.warnings);
  print_summary(stderr, o.out, nullptr, d, sum);
  return 0;
}

}  // namespace

Action add_design_command(CLI::App& app) {
  auto options = std::make_shared<DesignOptionsCli>();
  CLI::App* cmd = app.add_subcommand("design", "Design the corrections from a stereo impulse-response WAV");
  cmd->add_option("ir", options->input, "stereo WAV: channel 1 left, channel 2 right, at its own rate")->required();
  cmd->add_option("--out", options->out, "output directory")->capture_default_str();
  add_settings_options(*cmd, options->settings);
  return [cmd, options]() -> int { return cmd->parsed() ? run_design(*options) : -1; };
}

}  // namespace sondrel::host
