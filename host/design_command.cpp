// sondrel design IR.wav --out DIR: the design half on a stereo impulse response measured
// by any tool, at its own rate. The response is brought to the 8192 samples the transfer
// function takes: cut after sample 8192, or zero-padded.
#include <CLI/CLI.hpp>
#include <memory>

#include "host/calibration.h"
#include "host/commands.h"
#include "host/outputs.h"
#include "host/settings_options.h"
#include "host/wav.h"
#include "sondrel/frame/frame.h"

namespace sondrel::host {

namespace {

struct DesignOptionsCli {
  std::string input;
  std::string out = "out/design";
  SettingsOptions settings;
};

int run_design(const DesignOptionsCli& o) {
  Wav wav = read_wav(o.input);
  if (wav.samples.cols() != 2)
    throw std::invalid_argument(o.input + " has " + std::to_string(wav.samples.cols()) +
                                " channels; the design needs a stereo file (channel 1 left, channel 2 right)");
  if (wav.samples.rows() < 64)
    throw std::invalid_argument(o.input + " holds only " + std::to_string(wav.samples.rows()) +
                                " samples; an impulse response needs at least 64");
  if (wav.rate < 8000 || wav.rate > 384000)
    throw std::invalid_argument(o.input + " is at " + std::to_string(wav.rate) + " Hz; expected 8000 to 384000 Hz");
  Settings s = load(o.settings, false);
  s.Fs = wav.rate;
  validate(s, false);
  ProgressReporter progress(stderr, -1, o.settings.verbose);
  // Cut after 8192 samples or zero-pad to 8192.
  M<double> ir(analysis_length, 2);
  const index_t keep = std::min(wav.samples.rows(), analysis_length);
  ir.assign(span(1, keep), c_p, wav.samples(span(1, keep), c_p));
  for (index_t k = 1; k <= ir.numel(); ++k)
    if (!std::isfinite(ir(k))) throw std::invalid_argument(o.input + " holds samples that are not finite numbers");
  DesignResult d = design(s, ir, s.Fs);
  OutputSummary sum = write_outputs(o.out, s, o.input, nullptr, d);
  print_summary(stderr, o.out, 0, NAN, NAN, d, sum);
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
