// The calibration report: report.html, one self-contained page (inline SVG plots drawn
// here, inline style, no script, no external font, image or link) that opens in any
// browser without a network, and each of its plots beside it as report-NAME.svg.
//
// From the top: the run (version, date, command line); when the figures cannot be
// trusted, a box that says so and why; the run's warnings; one line per channel in plain
// words (how close to the target the corrected response comes and why its largest
// deviation stayed); the corrected responses (verified, the headline, with the predicted
// ones beside them) on the target's scale; the summary (rounded to what the figures
// mean), the alignment in ms and metres, the settings that shaped the result; the
// measured responses, each on its own level; per channel the wanted correction, the
// designed filter and the boost limits, with a table of its sections; the corrections'
// phase and group delay; the measured and corrected impulse responses; the analysis
// windows; the measurement error after each pass. Magnitudes in dB over a log frequency
// axis from 20 Hz to 20 kHz (up to half the rate).
//
//   ReportData d = report_data(settings, "the simulated room", &measurement, design, nullptr);
//   std::filesystem::path page = write_report("out/cal", d);   // report.html, report-corrected.svg, ...
//
// Errors are std::runtime_error naming the field ("the report's LTF2 has 100 elements; a
// curve needs 4096").
#pragma once

#include <filesystem>
#include <functional>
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

  M<double> ITF;       // target magnitude, linear (IdealTF)
  M<double> LTF, RTF;  // measured magnitudes, linear (transferfunction)
  // As the correction solver gives them, each measurement scaled by the other channel's
  // level gain and each corrected response by both; the page takes the gains of `left` and
  // `right` out again, so that every curve is on the target's scale.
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

  // The run: the program's version ("0.1.0"), when it ran ("2026-12-23 16:46:41 UTC") and
  // its command line as typed; each left out when empty.
  std::string version, date_utc, command_line;

  // The settings that shaped the result, in the settings file's order: the key as the file
  // names it ("design.MaxBoostLF"), the value as text ("6", "[0, 96000]") and what it does.
  struct Setting {
    std::string key, value, doc;
  };
  std::vector<Setting> settings;

  // The alignment measurements: each channel's main peak, samples from the start of the
  // recording (the device's latency included), and its sign; NaN: not measured.
  double left_peak_sample = std::numeric_limits<double>::quiet_NaN();
  double right_peak_sample = std::numeric_limits<double>::quiet_NaN();
  bool left_inverted = false, right_inverted = false;

  // What the design did to each channel, for the plain-words line.
  int left_redesigns = 0, right_redesigns = 0;
  bool left_pass_through = false, right_pass_through = false;

  // Why the figures cannot be trusted (a clipped recording, a channel without signal, a
  // correction that could not be verified), one plain sentence each; any makes the page
  // lead with them and say that its figures are unreliable.
  std::vector<std::string> doubts;

  // Further rows for the summary table (a setting and its value, as text), shown as given.
  std::vector<std::pair<std::string, std::string>> notes;
};

// The speed of sound the alignment's distances take, m/s.
inline constexpr double speed_of_sound = 343;

// The page and its plots.
struct RenderedReport {
  std::string page;  // report.html
  // Each plot as a standalone SVG file's text, named as its file is (report-NAME.svg minus
  // "report-" and ".svg": "corrected", "measured", "left-correction", ...), in page order.
  std::vector<std::pair<std::string, std::string>> figures;
};

// The page and its plots. Raises the report's errors for malformed data.
RenderedReport render_report_files(const ReportData& data);

// The page as text (render_report_files(data).page).
std::string render_report(const ReportData& data);

// Writes DIR/report.html and DIR/report-NAME.svg for every plot (each created under a
// temporary name and renamed at the end) and returns the page's path; with `figures`, the
// plots' file names ("report-corrected.svg", ...) in page order go there too. Bad data
// writes nothing.
std::filesystem::path write_report(const std::filesystem::path& dir, const ReportData& data,
                                   std::vector<std::string>* figures = nullptr);
// The same, calling written(path) for each file as soon as it is in place (the calibration
// flushes each to the disk while the run goes on); the files are written on a few threads,
// so written may be called from several at once. A file that cannot be written raises its
// error once the others are done, the plots' in page order before the page's.
std::filesystem::path write_report(const std::filesystem::path& dir, const ReportData& data,
                                   std::vector<std::string>* figures,
                                   const std::function<void(const std::filesystem::path&)>& written);

}  // namespace sondrel::host
