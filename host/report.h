// The calibration report: report.html, one self-contained page (inline SVG plots drawn
// here, inline style, no script, no external font, image or link) that opens in any
// browser without a network.
//
// Plots: the level-normalised measured responses of both channels with the target; per
// channel the wanted correction and the designed filter; the predicted corrected
// responses with the target; the impulse responses with their analysis windows; the
// measurement error after each pass. Magnitudes in dB over a log frequency axis from 20 Hz
// to 20 kHz (up to half the rate). A summary table gives the rate, the passes, the
// errors, the level gains, the sections per channel and how much closer to the target
// the corrected responses come in the corrected band.
//
// Errors are std::runtime_error naming the field ("the report's LTF2 has 100 elements; a
// curve needs 4096").
#pragma once

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/bank.h"
#include "sondrel/frame/matrix.h"

namespace sondrel::host {

inline constexpr index_t report_bins = 4096;

// Everything the page shows. Curves are vectors (rows or columns) of 4096 values on the
// calibration grid f(k) = (k-1)*Fs/8192, k = 1..4096; an empty curve is left out of its
// plot (a plot with no curve at all says so instead). A NaN setting is shown as "not given".
struct ReportData {
  std::string title = "Sondrel calibration";
  std::string source;  // what was measured, in words ("the simulated room", "ir.wav")
  double Fs = 0;       // sampling rate, Hz

  M<double> ITF;                   // target magnitude, linear (IdealTF)
  M<double> LTF, RTF;              // measured magnitudes, linear (transferfunction)
  M<double> LTF2, RTF2;            // level-normalised measurements, dB (solvecorrection)
  M<double> LResponse, RResponse;  // predicted corrected responses, dB (solvecorrection)
  // Wanted corrections, dB. When empty they are derived from LTF, RTF and ITF with the
  // design limits below, as the correction solver derives them (wanted_corrections).
  M<double> LCorrection, RCorrection;
  Bank left, right;  // the designed banks (LA LB LK LGain, RA RB RK RGain)

  M<double> ImpulseResponse;                                // N-by-2 measured impulse responses (GetImpulse)
  double Lxmin = std::numeric_limits<double>::quiet_NaN();  // analysis windows (rfinder),
  double Lxmax = std::numeric_limits<double>::quiet_NaN();  // samples
  double Rxmin = std::numeric_limits<double>::quiet_NaN();
  double Rxmax = std::numeric_limits<double>::quiet_NaN();
  double MaxTime = std::numeric_limits<double>::quiet_NaN();  // base window time, s

  // Measurement error after each pass, dB, one value per pass (NaN for a pass without an
  // estimate, the first); both empty when the impulse response was not measured here.
  M<double> Lerror, Rerror;
  double MaxdBerror = std::numeric_limits<double>::quiet_NaN();  // error goal, dB
  int passes = -1;                                               // passes run; -1: the length of Lerror

  // Design limits (inputs of solvecorrection).
  double LFLimit = std::numeric_limits<double>::quiet_NaN();  // corrected band, Hz
  double HFLimit = std::numeric_limits<double>::quiet_NaN();
  double AveFreq = std::numeric_limits<double>::quiet_NaN();      // shared low end, Hz
  double TransitionF = std::numeric_limits<double>::quiet_NaN();  // boost limit change, Hz
  double MaxBoostLF = std::numeric_limits<double>::quiet_NaN();   // dB
  double MaxBoostHF = std::numeric_limits<double>::quiet_NaN();   // dB

  // Further rows for the summary table (a setting and its value, as text), shown as given.
  std::vector<std::pair<std::string, std::string>> notes;
};

// The wanted corrections in dB (left, right columns of 4096), as the correction solver
// derives them: target over the level-normalised measurement (the two averaged up to the
// AveFreq bin), 0 dB outside the corrected band, boosts held to MaxBoostLF up to the
// TransitionF bin and MaxBoostHF above it. Needs ITF, LTF, RTF and the six limits:
//   "the wanted corrections need LTF, RTF, ITF and the design limits"
std::pair<M<double>, M<double>> wanted_corrections(const ReportData& data);

// How far a response's shape lies from the target in the corrected band: with d(k) the
// difference in dB over the bins nearest LFLimit to nearest HFLimit and weights
// 1/(f + 10), as the design weighs its errors, the weighted mean of |d - m|, where m is
// the weighted mean of d. Removing m leaves out the level: the level normalisation and
// the level gain move a whole curve, and a volume setting takes that back.
struct TargetDistance {
  double before_db;  // the level-normalised measurement (LTF2 / RTF2)
  double after_db;   // the predicted corrected response (LResponse / RResponse)
};
// `side` is "left" or "right"; needs ITF, the side's TF2 and Response curves and the band:
//   "the distance to the target needs ITF, LTF2, LResponse, LFLimit and HFLimit"
TargetDistance target_distance(const ReportData& data, const std::string& side);

// The page as text. Raises the report's errors for malformed data.
std::string render_report(const ReportData& data);

// Writes DIR/report.html (created under a temporary name and renamed at the end) and
// returns its path.
std::filesystem::path write_report(const std::filesystem::path& dir, const ReportData& data);

}  // namespace sondrel::host
