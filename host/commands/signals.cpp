// sondrel signals --out DIR: the test signals of a calibration, as float32 WAV and JSON.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "host/commands/commands.h"
#include "host/formats/json_values.h"
#include "sondrel/calibration/errors.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/frame/frame.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"

namespace sondrel::host {

namespace {

// The initial values are also the defaults the help shows; a log_length of 12 asks for sequences
// of 2^12 = 4096 samples.
struct SignalOptions {
  std::string out = "out/demo";
  int log_length = 12;
  int rate = 48000;
  int pad = 256;
};

// A mild pre-emphasis: 0.7 (1 - 0.4 z^-1), rising from -8.5 dB at 0 Hz to -0.2 dB at
// half the rate; peaks stay below full scale for a +-1 sequence. Its inverse is
// (1/0.7) / (1 - 0.4 z^-1).
const M<double> shaping_B = M<double>::row({0.7, -0.28});
// A denominator of 1 leaves a plain two-tap filter, so a +-1 input peaks at 0.7 + 0.28 = 0.98.
const M<double> shaping_A = M<double>::row({1.0});

int run_signals(const SignalOptions& o) {
  namespace fs = std::filesystem;
  // With an error_code the call reports failure without throwing its own exception, so the error
  // raised can name the directory. A directory that exists already is no error.
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec) throw OutputError("cannot create the output directory " + o.out + ": " + ec.message());

  M<double> pair = Golay(M<double>(o.log_length));
  // Taken from the generated pair itself, so the shaper and the JSON get the length the sequences
  // really have.
  const double length = static_cast<double>(pair.rows());
  ShaperResult sig = shaper(shaping_B, shaping_A, length, pair, M<double>(o.pad));
  M<double> rc = rcos(M<double>(9));

  // The names serve as both file names and JSON keys. The pointers refer into sig, which must stay
  // unchanged until the loop ends.
  const std::pair<const char*, const M<double>*> files[] = {{"LTestSig1", &sig.LTestSig1},
                                                            {"LTestSig2", &sig.LTestSig2},
                                                            {"RTestSig1", &sig.RTestSig1},
                                                            {"RTestSig2", &sig.RTestSig2}};
  // The ordered type keeps the keys in the order they are set here, the parameters ahead of the
  // long matrices.
  nlohmann::ordered_json doc;
  doc["GolayLength"] = length;
  doc["Fs"] = o.rate;
  doc["pad"] = o.pad;
  doc["B"] = value_to_json(shaping_B);
  doc["A"] = value_to_json(shaping_A);
  for (const auto& [name, value] : files) {
    const fs::path final_path = fs::path(o.out) / (std::string(name) + ".wav");
    // Each file is written under a .part name and then renamed, so the final name does not show a
    // half-written file.
    const fs::path part = final_path.string() + ".part";
    std::vector<std::vector<double>> channels(static_cast<std::size_t>(value->cols()));
    // The matrix counts from 1 and the vectors from 0, hence c - 1; each matrix column becomes one
    // WAV channel.
    for (index_t c = 1; c <= value->cols(); ++c)
      for (index_t r = 1; r <= value->rows(); ++r) channels[static_cast<std::size_t>(c - 1)].push_back((*value)(r, c));
    write_wav(part.string(), channels, o.rate);
    fs::rename(part, final_path);
    doc[name] = value_to_json(*value);
  }
  doc["rc"] = value_to_json(rc);
  const fs::path json_path = fs::path(o.out) / "signals.json";
  const fs::path part = json_path.string() + ".part";
  {
    // The inner scope closes the stream before the rename below. This file comes last, after the
    // four WAV files are in place.
    std::ofstream f(part);
    f << doc.dump() << "\n";
    if (!f) throw OutputError("cannot write " + part.string());
  }
  fs::rename(part, json_path);
  std::fprintf(stderr, "wrote the four test signals and the taper to %s\n", o.out.c_str());
  return 0;
}

}  // namespace

Action add_signals_command(CLI::App& app) {
  // The parser keeps references to these fields and the action reads them after this function has
  // returned; the shared pointer captured below keeps them alive.
  auto options = std::make_shared<SignalOptions>();
  CLI::App* cmd = app.add_subcommand("signals", "Write the shaped Golay test signals and the taper (WAV and JSON)");
  cmd->add_option("--out", options->out, "output directory")->capture_default_str();
  cmd->add_option("--log-length", options->log_length, "L: sequences of 2^L samples")
      ->check(CLI::Range(1, 20))
      ->capture_default_str();
  cmd->add_option("--rate", options->rate, "sample rate of the WAV files")
      ->check(CLI::Range(8000, 384000))
      ->capture_default_str();
  cmd->add_option("--pad", options->pad, "silent samples before and after")
      ->check(CLI::Range(0, 1 << 20))
      ->capture_default_str();
  return [cmd, options]() -> int { return cmd->parsed() ? run_signals(*options) : -1; };
}

}  // namespace sondrel::host
