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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sondrel/calibration/design.h"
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
  M<double> LVerified, RVerified;  // verified corrected responses, dB (ChannelDesign::verified_db); may be empty
  // Wanted corrections, dB, as the correction solver derived them; an empty one is left out.
  M<double> LCorrection, RCorrection;
  std::optional<ParallelBank> left, right;  // the designed banks; unset: none drawn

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

  // Each channel's distance to the target (the design's summary); unset: not shown.
  std::optional<DistanceToTarget> left_distance, right_distance;

  // Each channel's signal-to-noise ratio, dB (the measurement's); unset: not shown.
  std::optional<double> left_snr_db, right_snr_db;
  // The verification measurement: each channel's corrected response as measured, dB, on the
  // grid (drawn beside the predicted one), and its distance to the target; unset or empty:
  // no verification ran.
  M<double> LMeasuredCorrected, RMeasuredCorrected;
  std::optional<double> left_measured_distance, right_measured_distance;

  // The run's warnings, shown at the top of the page.
  std::vector<std::string> warnings;

  // Further rows for the summary table (a setting and its value, as text), shown as given.
  std::vector<std::pair<std::string, std::string>> notes;
};

// The page as text. Raises the report's errors for malformed data.
std::string render_report(const ReportData& data);

// Writes DIR/report.html (created under a temporary name and renamed at the end) and
// returns its path.
std::filesystem::path write_report(const std::filesystem::path& dir, const ReportData& data);

}  // namespace sondrel::host
