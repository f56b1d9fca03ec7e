// The design half of a calibration as one call: from a stereo pair of impulse responses to
// both channels' correction banks, the curves that show them and a summary.
//
//   #include "sondrel/sondrel.h"
//   sondrel::WavFile w = sondrel::read_wav("ir.wav");
//   sondrel::Design d = sondrel::design(sondrel::stereo_pair(w, "ir.wav"), sondrel::SampleRate{w.rate},
//                                       sondrel::Settings{});
//   std::vector<float> block(512);
//   d.left.bank.process(block, block);                  // the left correction, streaming
//   std::printf("%.2f dB\n", d.left.distance.verified_db);  // how close to the target it comes
//   for (const auto& w : d.warnings) std::puts(w.c_str());
//
// In order: the input (design_input: checked, its common leading delay trimmed so that the
// earlier main peak lies at sample 300, cut after sample 8192 or zero-padded); each
// channel's analysis window (rfinder) and gated, smoothed magnitude response
// (transferfunction); the target (IdealTF); the correction solver's stages
// (solvecorrection's wanted corrections, DesignChannel per channel, the level matching).
// Each bank is then held to the boost limits as it ships (boost_limits.h: its exact
// response and its FIR, level gain taken out, within 0.5 dB of MaxBoostLF up to
// TransitionF and of MaxBoostHF above): a channel that overshoots is designed again with
// its wanted correction lowered by the excess where it overshoots, up to 8 times, keeping
// the bank with the smallest verified distance among those that keep the limits; when none
// does, with fewer sections; and as a last resort it ships a pass-through bank (no
// sections, K = its level gain) with a warning. A channel whose design fails in the
// routines gets the same fallback: every channel ships a filter. When no channel needs a
// redesign the banks are the solver's own results, bit for bit. With [design] method =
// "refined", each channel's shipped bank is then refined (refined_design.h) and the refined
// bank ships when it keeps the boost limits and comes closer to the target by the verified
// distance; the seed's figure stays in DistanceToTarget::seed_verified_db.
//
// Safe to call from many threads at once: each call collects its own warnings.
#pragma once

#include <limits>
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
// taken out, over the bins nearest LFLimit to nearest HFLimit (detail/distance.h).
struct DistanceToTarget {
  double before_db = 0;  // the level-normalised measurement
  double after_db = 0;   // predicted: the bank's response times the smoothed measurement
  // Verified: the 8192-sample impulse response the design used, run through the channel's
  // bank by its difference equation from rest (level gain included; the first 8192 output
  // samples), analysed again by the same rules (rfinder, transferfunction with the same
  // settings) and compared with the target by the same distance. NaN when the corrected
  // response cannot be analysed (its window does not fit; a warning says so).
  double verified_db = 0;
  // When another method designed the shipped bank: the seed design's verified distance, as
  // it would have shipped (its own level gains); NaN for the seed method.
  double seed_verified_db = std::numeric_limits<double>::quiet_NaN();
};

// The largest boost of a shipped bank per region, level gain taken out, dB: over the grid
// bins up to the one nearest TransitionF (lf) and above it (hf), the larger of the bank's
// exact response and its FIR's (boost_limits.h).
struct ChannelBoost {
  double lf_db = 0, hf_db = 0;
};

struct ChannelDesign {
  ParallelBank bank;                  // the correction, level gain included
  AnalysisWindow window;              // of the impulse response
  std::vector<double> measured;       // |transfer function|, linear, on the grid
  std::vector<double> normalised_db;  // the level-normalised measurement times the other gain (LTF2)
  std::vector<double> wanted_db;      // the solver's wanted correction, dB
  std::vector<double> predicted_db;   // the predicted corrected response (LResponse)
  // The verified corrected response (see DistanceToTarget::verified_db) in dB on the grid,
  // on the predicted response's scale: its magnitude over the uncorrected measurement's
  // 1/f-weighted mean in the level band, times the other channel's gain; NaN where undefined.
  std::vector<double> verified_db;
  AnalysisWindow verified_window;  // the corrected response's analysis window
  DistanceToTarget distance;
  ChannelBoost boost;
  int attempts = 0;           // DesignChannel attempts of the shipped bank (0: pass-through)
  int redesigns = 0;          // designs after the first one to keep the boost limits
  bool pass_through = false;  // shipped without sections (the last resort)
  // What designed the shipped bank and the format of its section coefficients: the seed's
  // (always fixed) unless the refined method was asked for and its bank came out closer
  // to the target (refined_design.h).
  DesignMethod method = DesignMethod::seed;
  CoefficientFormat coefficients = CoefficientFormat::fixed;
};

struct Design {
  SampleRate rate;
  ImpulseResponses impulse_responses;  // the analysis_samples per channel that the design used
  std::vector<double> frequencies_hz;  // the grid, grid_bins values
  std::vector<double> target;          // the target magnitude on the grid, linear (IdealTF)
  ChannelDesign left, right;
  std::vector<std::string> notes;     // what the design did (its input trimmed, redesigns), for the terminal
  std::vector<std::string> warnings;  // every distinct warning of the call, in order
  // The thirteen results in the solver's form for the banks that ship: the routine's own
  // results when no channel needed a redesign and the seed method designed both. A
  // channel refined with "float" coefficients has its fitted values in LA/LB (or RA/RB),
  // not multiples of 2^-14.
  SolveCorrectionResult solver;
  // The method and coefficient format the settings asked for (each channel's own: its
  // ChannelDesign).
  DesignMethod method = DesignMethod::seed;
  CoefficientFormat coefficients = CoefficientFormat::fixed;
};

// Designs both channels. `settings` is checked for a design at `rate` (validate, its
// SettingsError texts); the responses as design_input takes them (DesignInputError, a
// DesignError, with the texts listed there: lengths, values not finite or too large, a
// silent channel, main peaks too far apart); DesignError
//   "the left channel is 95.0 dB louder than the right in the corrected band; the level gains can match up to 90 dB"
// and the routines' errors on the analysis and the target (sondrel::Error). A failure of a
// channel's design is not an error: that channel ships the fallback, with a warning.
// Warnings also come for a channel shipped with fewer sections or as a pass-through, for a
// verified distance worse than before the correction, and for one that cannot be formed.
Design design(const ImpulseResponses& responses, SampleRate rate, const Settings& settings,
              const Progress& progress = {});

}  // namespace sondrel
