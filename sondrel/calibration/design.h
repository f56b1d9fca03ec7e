// The design half of a calibration as one call: from a stereo pair of impulse responses to
// both channels' correction banks, the curves that show them and a summary.
//
//   #include "sondrel/sondrel.h"
//   sondrel::WavFile w = sondrel::read_wav("ir.wav");
//   sondrel::Design d = sondrel::design(sondrel::stereo_pair(w, "ir.wav"), sondrel::SampleRate{w.rate},
//                                       sondrel::Settings{});
//   std::vector<float> block(512);
//   d.left.bank.process(block, block);                  // the left correction, streaming
//   for (const auto& w : d.warnings) std::puts(w.c_str());
//
// In order: the responses are brought to the 8192 samples the analysis takes (cut after
// sample 8192 or zero-padded); each channel's analysis window (rfinder) and gated,
// smoothed magnitude response (transferfunction); the target (IdealTF); the correction
// solver (solvecorrection), whose fixed-point banks become each channel's ParallelBank.
//
// Safe to call from many threads at once: each call collects its own warnings.
#pragma once

#include <string>
#include <vector>

#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/parallel_bank.h"
#include "sondrel/calibration/progress.h"
#include "sondrel/calibration/settings.h"
#include "sondrel/correction/solvecorrection.h"

namespace sondrel {

// The number of samples of each impulse response that the analysis takes, and the bins of
// the calibration grid: bin k (1-based) stands for (k-1)*rate/8192 Hz.
inline constexpr std::size_t analysis_samples = 8192;
inline constexpr std::size_t grid_bins = 4096;

// The analysis window of a response (rfinder): samples before and after its main peak.
struct AnalysisWindow {
  double xmin = 0, xmax = 0;
};

// How far a response's shape lies from the target in the corrected band: the
// 1/(f+10)-weighted mean |deviation| in dB, the level offset (the weighted mean deviation)
// taken out, over the bins nearest LFLimit to nearest HFLimit.
struct DistanceToTarget {
  double before_db = 0;  // the level-normalised measurement
  double after_db = 0;   // predicted: the bank's response times the smoothed measurement
};

struct ChannelDesign {
  ParallelBank bank;                  // the correction, level gain included
  AnalysisWindow window;              // of the impulse response
  std::vector<double> measured;       // |transfer function|, linear, on the grid
  std::vector<double> normalised_db;  // the level-normalised measurement times the other gain (LTF2)
  std::vector<double> wanted_db;      // the solver's wanted correction, dB
  std::vector<double> predicted_db;   // the predicted corrected response (LResponse)
  DistanceToTarget distance;
  int attempts = 0;  // design attempts the channel took
};

struct Design {
  SampleRate rate;
  ImpulseResponses impulse_responses;  // the analysis_samples per channel that the design used
  std::vector<double> frequencies_hz;  // the grid, grid_bins values
  std::vector<double> target;          // the target magnitude on the grid, linear (IdealTF)
  ChannelDesign left, right;
  std::vector<std::string> notes;     // what the design did to its input, for the terminal
  std::vector<std::string> warnings;  // every distinct warning of the call, in order
  SolveCorrectionResult solver;       // the solver's thirteen results, as the routine gives them
};

// Designs both channels. `settings` is checked for a design at `rate` (validate); the
// responses must be of equal length, at least 64 samples, finite:
//   DesignError "the left and right impulse responses differ in length (N and M samples)"
//   DesignError "an impulse response needs at least 64 samples, not N"
//   DesignError "the left impulse response holds a value that is not finite at sample K"
//   DesignError "the left channel's main peak at sample P leaves no room for the analysis
//                window (...)"
// and the routines' own errors (sondrel::Error).
Design design(const ImpulseResponses& responses, SampleRate rate, const Settings& settings,
              const Progress& progress = {});

}  // namespace sondrel
