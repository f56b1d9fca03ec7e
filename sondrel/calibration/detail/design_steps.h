// The steps of the design call, each on its own so that the checks around the design can
// run them again: the analysis of one channel and of both, the correction solver's stages
// with the boost limits kept on the banks that ship, the verified corrected response, and
// one channel's design from the results.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sondrel/calibration/boost_limits.h"
#include "sondrel/calibration/design.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/matrix.h"

namespace sondrel::detail {

class CollectingReporter;

// The calibration grid at `rate`: f 1-by-4096 in Hz, (k-1)*rate/8192; w in rad/sample.
struct Grid {
  M<double> f, w;
};
Grid calibration_grid(SampleRate rate);

// One channel's analysis: its window (rfinder) and its gated, smoothed magnitude
// (transferfunction, 4096-by-1) from `ir` (analysis_samples long) with the settings'
// MaxTime. DesignError when the window does not fit:
//   "the left channel's main peak at sample P leaves no room for the analysis window (...)"
struct ChannelAnalysis {
  AnalysisWindow window;
  M<double> TF;
};
ChannelAnalysis analyse_channel(const std::vector<double>& ir, const Grid& grid, SampleRate rate, const Settings& s,
                                const std::string& side);

// The analysis of both channels at `rate`.
struct Analysis {
  M<double> f, w;  // 1-by-4096 grid: Hz, rad/sample
  AnalysisWindow left_window, right_window;
  M<double> LTF, RTF;  // 4096-by-1 magnitudes (transferfunction)
  M<double> ITF;       // 1-by-4096 target (IdealTF)
};
Analysis analyse(const ImpulseResponses& ir, SampleRate rate, const Settings& s);

// Refuses measurements whose levels lie so far apart that the level gains' 2^-15 steps
// cannot match them (more than 90 dB): DesignError
//   "the left channel is 95.0 dB louder than the right in the corrected band; the level gains can match up to 90 dB"
void check_levels(const Analysis& a, const Settings& s);

// One channel's verified analysis (verified_analysis) made beside the first checks of the
// banks that ship, for channel_design to take where it would make the same one: the bank
// it ran, its analysis or what it raised, and what it reported (replayed then, in its
// place). Most designs keep the limits at once and ship those banks.
struct VerifiedAhead {
  // `wants_displays`: the reporter's answer where it is made.
  explicit VerifiedAhead(bool wants_displays) : events(wants_displays) {}
  std::optional<ParallelBank> bank;  // the bank it ran; none when the bank could not be formed
  std::optional<ChannelAnalysis> analysis;
  std::exception_ptr failure;  // what the analysis raised
  BufferedEvents events;
};

// What became of one channel's design.
struct ChannelOutcome {
  DesignChannelResult design;  // AQ, BQ, K, H of the bank that ships (pass-through: no rows, K 1, H 1)
  int attempts = 0;            // DesignChannel's attempts for it (0 for the pass-through)
  int redesigns = 0;           // designs after the first one
  std::size_t sections = 0;    // sections of the shipped bank
  bool pass_through = false;
  BoostCheck boost;  // of the shipped bank, level gain taken out
};

// The solver's stages with the limits kept: the wanted corrections (prepare_corrections),
// each channel designed (design_channel) and checked against the boost limits on the grid
// and through its FIR; an overshooting channel is designed again with its wanted
// correction lowered by the excess where it overshoots (up to 8 times, the bank that keeps
// the limits with the smallest verified distance kept), then with fewer sections, and at
// last a pass-through; the levels matched (match_levels). Warnings go to `events`.
struct Solution {
  Corrections corrections;       // the wanted corrections and their bins (prepare_corrections)
  SolveCorrectionResult result;  // the thirteen results of the banks that ship
  std::vector<double> left_wanted_db, right_wanted_db;
  ChannelOutcome left, right;
  std::vector<std::string> notes;                          // the redesigns, for the terminal
  std::shared_ptr<const VerifiedAhead> verified_ahead[2];  // left, right; made for the first banks
};
Solution solve(const Analysis& a, const ImpulseResponses& ir, SampleRate rate, const Settings& s,
               CollectingReporter& events);

// The corrected response as measured again: `ir` (analysis_samples) run through `bank` from
// rest by its difference equation, the first analysis_samples output samples analysed by
// the same rules (analyse_channel). DesignError when its window does not fit.
ChannelAnalysis verified_analysis(const std::vector<double>& ir, const ParallelBank& bank, const Grid& grid,
                                  SampleRate rate, const Settings& s, const std::string& side);

// Channel c (0 left, 1 right) of a solution: its bank, curves, distances (the verified one
// included) and boost figures. Its warnings go to the calling thread's reporter (the
// typed call's CollectingReporter).
ChannelDesign channel_design(const Analysis& a, const Solution& sol, const ImpulseResponses& ir, SampleRate rate,
                             const Settings& s, int c);

// Both channels' designs (channel_design) on two threads (run_two_channels): the left one's
// warnings, then the right one's, and the error one thread would raise first.
std::pair<ChannelDesign, ChannelDesign> channel_designs(const Analysis& a, const Solution& sol,
                                                        const ImpulseResponses& ir, SampleRate rate, const Settings& s);

// The refined design of both channels from the seed's solution `seed` (refined_design.h):
// each channel that has sections is refined (the two channels at once, on two threads);
// of its refined candidates, those that keep the boost limits at their unit level gain are
// judged by their verified distance (unit gain: the distance takes the level out), and the
// closest ships when it is closer than the seed's shipped figure (`seed_left`, `seed_right`:
// the seed's channel designs). The level gains are then matched again for the banks that
// ship; a refined bank that overshoots the limits with its level gain gives way to the
// seed's. The refinement reports nothing: the shipped design's channel_design does.
struct RefinedSolution {
  Solution solution;
  bool refined[2] = {false, false};  // left, right: the refined bank ships
};
RefinedSolution refine(const Analysis& a, const Solution& seed, const ChannelDesign& seed_left,
                       const ChannelDesign& seed_right, const ImpulseResponses& ir, SampleRate rate, const Settings& s);

// The elements of a value in column order, real parts.
inline std::vector<double> values_of(const M<double>& m) {
  std::vector<double> v(static_cast<std::size_t>(m.numel()));
  for (index_t k = 1; k <= m.numel(); ++k) v[static_cast<std::size_t>(k - 1)] = m.z(k).real();
  return v;
}

}  // namespace sondrel::detail
