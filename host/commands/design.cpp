// sondrel design IR.wav --out DIR: the design half on a stereo impulse response measured
// by any tool, at its own rate. The main peaks are sought in the whole file, the common
// leading delay trimmed (the earlier peak at sample 300) and the response brought to the
// 8192 samples the transfer function takes: cut after sample 8192, or zero-padded. The
// input's refusals and a rate at which the settings do not fit name the file. The settings
// and --out are checked before any work; an interrupted run writes nothing and ends with
// 128 + the signal's number (130 for SIGINT).
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>

#include "host/commands/commands.h"
#include "host/failure.h"
#include "host/formats/outputs.h"
#include "host/interrupt.h"
#include "host/progress.h"
#include "host/settings_options.h"
#include "sondrel/calibration/design_input.h"
#include "sondrel/frame/kept_thread.h"

namespace sondrel::host {

namespace {

struct DesignOptionsCli {
  std::string input;
  std::string out = "out/design";
  SettingsOptions settings;
};

// The design from the file into `out`, claimed already.
int design_into(const DesignOptionsCli& o, const SettingsBuilder& text, OutputDirectory& out) {
  const WavFile wav = read_wav(o.input);
  const ImpulseResponses ir = stereo_pair(wav, o.input);
  if (wav.frames() < 64)
    throw InputFileError(o.input + " holds only " + std::to_string(wav.frames()) +
                         " samples; an impulse response needs at least 64");
  if (wav.rate < 8000 || wav.rate > 384000)
    throw InputFileError(o.input + " is at " + number_text(wav.rate) + " Hz; expected 8000 to 384000 Hz");
  const SampleRate rate{wav.rate};
  Settings s;
  try {
    s = text.build_at_rate(rate);
  } catch (const SettingsError& e) {
    // A setting that does not suit the file's rate: name the file, the rate and the setting.
    const std::string& t = e.text();
    const std::size_t open = t.find('\''), close = open == std::string::npos ? open : t.find('\'', open + 1);
    if (close == std::string::npos || t.find("Fs/2") == std::string::npos) throw;
    const std::string key = t.substr(open + 1, close - open - 1);
    throw InputFileError(o.input + " is at " + number_text(wav.rate) + " Hz, at which the settings do not fit (" +
                         t.substr(t.find(':') + 2) + "); change " + key + " for this rate (--set " + key +
                         "=...) or resample the file");
  }
  ProgressReporter progress(stderr, -1, o.settings.verbose);
  if (interrupted()) throw Cancelled();
  Design d = [&] {
    try {
      return design(ir, rate, s, interruptible(progress.callbacks()));
    } catch (const DesignInputError& e) {
      throw InputFileError(o.input + ": " + e.text());
    }
  }();
  for (const auto& note : d.notes) progress.note(note);
  const OutputSummary sum = write_outputs(out, s, o.input, nullptr, d, d.warnings);
  print_summary(stderr, o.out, nullptr, d, sum);
  return 0;
}

int run_design(const DesignOptionsCli& o) {
  // The WAV reader gets ready while the settings are read and the directory is claimed,
  // and so do the threads that the files' writing starts side by side (the report's parts,
  // the exports, the flushes): started when wanted, each would cost its starter, mostly the
  // report's thread, some 0.1 ms.
  const Started<void> wav_files = ready_wav_files();
  keep_threads_ready(12);
  catch_interruptions();
  // A bad key or value of the file or --set is its own error; only what does not suit the
  // file's rate below names the file.
  const SettingsBuilder text = settings_text(o.settings);
  OutputDirectory out(o.out, o.out);
  try {
    return design_into(o, text, out);
  } catch (const Cancelled&) {
    return interrupted_exit(out);
  }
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
