// The input of a design brought to what the analysis takes: a stereo pair of impulse
// responses, checked, with its common leading delay trimmed and its length brought to
// analysis_samples. design() runs it first; a command that reads a file calls it to name
// the file in its errors.
//
//   sondrel::DesignInput in = sondrel::design_input(pair, sondrel::SampleRate{48000}, settings);
//   // in.responses: 8192 samples per channel, the earlier main peak at sample 300
//   for (const auto& n : in.notes) std::puts(n.c_str());   // "trimmed the common leading delay: ..."
//
// The main peaks (the first sample of largest magnitude of each channel) are sought in the
// whole responses. When the earlier of the two lies after sample 300, the same number of
// samples is removed from the start of both channels so that it lies at sample 300; the
// channels keep their delay against each other. The pair is then cut after analysis_samples
// or zero-padded to them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/calibration/errors.h"

namespace sondrel {

// An input pair that the design refuses before any analysis; a DesignError, so a caller
// that names its file can tell it from a failure of the design itself.
class DesignInputError : public DesignError {
 public:
  using DesignError::DesignError;
};

// Where the earlier main peak lies after the leading delay is trimmed (1-based sample).
inline constexpr std::size_t trimmed_peak_sample = 300;
// The largest sample magnitude the design takes: 120 dB above full scale. Larger values
// are no measurement, and the level arithmetic would match the other channel to them by a
// gain below its 2^-15 steps (0: a muted channel).
inline constexpr double max_sample_magnitude = 1e6;

struct DesignInput {
  ImpulseResponses responses;                 // analysis_samples per channel
  std::size_t left_peak = 0, right_peak = 0;  // main peaks in the given responses, 1-based
  std::size_t trimmed = 0;                    // samples removed from the start of both channels
  std::vector<std::string> notes;             // what was done, for the terminal
};

// Checks the pair and brings it to the analysis. Raises DesignInputError (exact texts):
//   "the left and right impulse responses differ in length (N and M samples)"
//   "an impulse response needs at least 64 samples, not N"
//   "the left impulse response holds a value that is not finite at sample K"
//   "the left impulse response holds a value too large for the level arithmetic at sample K
//    (V; the design takes magnitudes up to 1e+06, 120 dB above full scale)"
//   "the left impulse response is silent: every sample is 0"
//   "the main peaks at samples P (left) and Q (right) lie too far apart for the analysis
//    window: with the earlier one at sample E the later one may lie at most D samples after
//    it (MaxTime T s takes X of the 8192 samples the analysis keeps)"
// (right likewise; samples 1-based, of the responses as given).
DesignInput design_input(const ImpulseResponses& responses, SampleRate rate, const Settings& settings);

}  // namespace sondrel
