// The steps of the design call, each on its own so that the checks around the design can
// run them again: the input brought to the analysis length, the analysis of both channels,
// the correction solver, and one channel's design from the solver's results.
#pragma once

#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/frame/matrix.h"

namespace sondrel::detail {

// Checks the pair and brings it to analysis_samples (cut or zero-padded). DesignError texts
// as design() documents them.
ImpulseResponses analysis_input(const ImpulseResponses& responses);

// The analysis of both channels at `rate`.
struct Analysis {
  M<double> f, w;  // 1-by-4096 grid: Hz, rad/sample
  AnalysisWindow left_window, right_window;
  M<double> LTF, RTF;  // 4096-by-1 magnitudes (transferfunction)
  M<double> ITF;       // 1-by-4096 target (IdealTF)
};
Analysis analyse(const ImpulseResponses& ir, SampleRate rate, const Settings& s);

// The correction solver on an analysis, with its wanted corrections and attempts.
struct Solution {
  SolveCorrectionResult result;
  std::vector<double> left_wanted_db, right_wanted_db;
  int left_attempts = 0, right_attempts = 0;
};
Solution solve(const Analysis& a, SampleRate rate, const Settings& s);

// Channel c (0 left, 1 right) of a solution: its bank, curves and distances.
ChannelDesign channel_design(const Analysis& a, const Solution& sol, SampleRate rate, const Settings& s, int c);

// The elements of a value in column order, real parts.
inline std::vector<double> values_of(const M<double>& m) {
  std::vector<double> v(static_cast<std::size_t>(m.numel()));
  for (index_t k = 1; k <= m.numel(); ++k) v[static_cast<std::size_t>(k - 1)] = m.z(k).real();
  return v;
}

}  // namespace sondrel::detail
