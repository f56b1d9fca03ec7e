/*
 * Turns one run's measurement and filter data into an HTML page with inline SVG plots and the same
 * plots as separate files. The data are checked first; then the plot sections are made on threads
 * of their own, each returning its HTML with its figures, while the calling thread builds the
 * verdict and tables and joins the parts in page order. The threads share the report data, the
 * frequency grid, the target curve and the designed responses, and only read them. Writing renders
 * everything before it touches the directory, then spreads the files over a few threads.
 */
#include "host/report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "host/report/filter_view.h"
#include "host/report/svgplot.h"
#include "host/report/verdict.h"
#include "sondrel/calibration/output_files.h"
#include "sondrel/frame/arith.h"
#include "sondrel/frame/started_thread.h"

namespace sondrel::host {

namespace {

// Marks a figure that does not exist: last_finite returns it, and given() prints it as "not
// given".
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Colours of the two channels, each with a lighter partner for the curve it is compared with.
constexpr const char* left_colour = "#1f5fa8";
constexpr const char* left_light = "#8fb8e8";
constexpr const char* right_colour = "#c0392b";
constexpr const char* right_light = "#f0a59c";
constexpr const char* target_colour = "#222222";
constexpr const char* limit_colour = "#7a3db8";

// The format must consume exactly one double. The result is cut at 63 characters, since snprintf
// never writes past the buffer.
std::string text(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// NaN and infinity both come out as words, and the unit is then dropped with the number: 0.5 with
// "%.2f" and " dB" gives "0.50 dB", NaN gives "not given".
std::string given(const char* format, double v, const char* unit = "") {
  return std::isfinite(v) ? text(format, v) + unit : "not given";
}

// An empty curve passes, because empty means the curve is absent and the plots leave it out. Any
// other curve must have one value for each point of grid(), since the two are paired by index
// later.
void check_curve(const M<double>& c, const char* name) {
  if (c.isempty()) return;
  if (!c.is_vector() || c.numel() != report_bins || c.is_complex())
    throw std::runtime_error(std::string("the report's ") + name + " is " + c.shape() +
                             (c.is_complex() ? " complex" : "") + "; a curve needs 4096 real values");
}

// Copies from 1-based matrix indices to a 0-based vector, as a row or a column alike. Just the
// real part is kept, so complex input has to be refused beforehand, as validate does for the
// curves.
std::vector<double> values(const M<double>& m) {
  std::vector<double> v(static_cast<std::size_t>(m.numel()));
  for (index_t k = 1; k <= m.numel(); ++k) v[static_cast<std::size_t>(k - 1)] = m.z(k).real();
  return v;
}

// The sign is dropped, so 10 and -10 both give 20 dB. A zero gives minus infinity rather than an
// error.
std::vector<double> in_db(const std::vector<double>& linear) {
  std::vector<double> d(linear.size());
  for (std::size_t k = 0; k < linear.size(); ++k) d[k] = 20 * std::log10(std::fabs(linear[k]));
  return d;
}

std::vector<double> grid(double Fs) {
  std::vector<double> f(report_bins);
  for (index_t k = 1; k <= report_bins; ++k)
    f[static_cast<std::size_t>(k - 1)] = static_cast<double>(k - 1) * Fs / 8192;
  return f;
}

// A bank that is present but has neither sections nor a direct term has nothing to draw, so it
// counts as no bank. Code that dereferences the optional for a plot asks here first.
bool has_bank(const std::optional<ParallelBank>& b) { return b && (!b->sections().empty() || b->direct() != 0); }

// The designed filter's response on the grid without its level gain, dB.
std::vector<double> designed_db(const ParallelBank& bank, const char* side) {
  // The side's name is handed over so that the check knows which channel the bank belongs to.
  bank.check(side);
  // The frequencies come from the bank's own rate, whereas the page plots the result against the
  // grid of d.Fs. The points line up when the two rates are equal.
  const std::vector<std::complex<double>> H = bank_response(bank, grid(bank.rate().hz()));
  // A level gain of zero cannot be divided out, so 1 takes its place. The sign is dropped because
  // it does not affect the magnitude.
  const double g = bank.gain() != 0 ? std::fabs(bank.gain()) : 1.0;
  std::vector<double> out(H.size());
  for (std::size_t k = 0; k < H.size(); ++k) out[k] = 20 * std::log10(std::abs(H[k]) / g);
  return out;
}

// Runs before any thread is started, so the plot code can index curves and columns without
// checking shapes again. The first fault found is thrown with the name of the offending input.
void validate(const ReportData& d) {
  if (!(std::isfinite(d.Fs) && d.Fs > 0))
    throw std::runtime_error("the report's sampling rate Fs must be a positive number of hertz (got " +
                             exact_number(d.Fs) + ")");
  // Each of these may be empty; the check concerns shape and type, not values, so NaN entries get
  // through and the later code has to allow for them.
  check_curve(d.ITF, "ITF");
  check_curve(d.LTF, "LTF");
  check_curve(d.RTF, "RTF");
  check_curve(d.LTF2, "LTF2");
  check_curve(d.RTF2, "RTF2");
  check_curve(d.LResponse, "LResponse");
  check_curve(d.RResponse, "RResponse");
  check_curve(d.LMeasuredCorrected, "LMeasuredCorrected");
  check_curve(d.RMeasuredCorrected, "RMeasuredCorrected");
  check_curve(d.LCorrection, "LCorrection");
  check_curve(d.RCorrection, "RCorrection");
  check_curve(d.LVerified, "LVerified");
  check_curve(d.RVerified, "RVerified");
  // Any number of rows will do, but the impulse plots address columns 1 and 2 by number, so
  // exactly two are needed.
  if (!d.ImpulseResponse.isempty() && (d.ImpulseResponse.cols() != 2 || d.ImpulseResponse.is_complex()))
    throw std::runtime_error("the report's ImpulseResponse is " + d.ImpulseResponse.shape() +
                             "; it needs two real columns (left, right)");
  // The loop goes over addresses so that the message can tell which of the two it is. The lists
  // may differ in length, as they are not tied to the frequency grid.
  for (const auto* e : {&d.Lerror, &d.Rerror})
    if (!e->isempty() && (!e->is_vector() || e->is_complex()))
      throw std::runtime_error(std::string("the report's ") + (e == &d.Lerror ? "Lerror" : "Rerror") + " is " +
                               e->shape() + "; it needs one real value per pass");
}

// ---- plots ----------------------------------------------------------------------------

Axis frequency_axis(double Fs) {
  // The axis starts at 20 Hz, which keeps the grid's 0 Hz bin off a logarithmic scale. It ends at
  // 20 kHz or half the sampling rate, whichever is lower: 20000 at 48 kHz, 16000 at 32 kHz.
  Axis a;
  a.lo = 20;
  a.hi = std::min(20000.0, Fs / 2);
  a.log = true;
  a.label = "frequency (Hz)";
  return a;
}

// The x axis must be set before this call, because the shaded areas run from its ends to the band
// limits. Without both limits nothing is shaded.
void shade_outside_band(Plot& p, const ReportData& d) {
  if (!(std::isfinite(d.LFLimit) && std::isfinite(d.HFLimit))) return;
  // With limits of 40 and 18000 Hz on a 20 to 20000 Hz axis this shades 20 to 40 and then 18000 to
  // 20000. A limit at or beyond the end of the axis gives no area on that side.
  if (d.LFLimit > p.x.lo) p.bands.push_back({p.x.lo, d.LFLimit, "#e9e9e9", "outside the corrected band"});
  // The label goes on one area only: the upper one carries it just when no area was added before.
  // This relies on the plot having no other bands yet.
  if (d.HFLimit < p.x.hi)
    p.bands.push_back({d.HFLimit, p.x.hi, "#e9e9e9", p.bands.empty() ? "outside the corrected band" : ""});
}

// x and y are paired by index, so both need the same length. x is copied because several curves
// share one grid; y is taken over.
Series curve(std::string label, const std::vector<double>& f, std::vector<double> y, const char* colour, double width,
             std::string dash = "") {
  Series s;
  s.label = std::move(label);
  s.x = f;
  s.y = std::move(y);
  s.colour = colour;
  s.width = width;
  s.dash = std::move(dash);
  return s;
}

// Only the title is escaped. Body and caption go in as they are, since they hold markup such as
// tables, SVG and entities, so any free text in them must be escaped by the caller.
std::string section(const std::string& title, const std::string& body, const std::string& caption) {
  return "<section>\n<h2>" + html_escape(title) + "</h2>\n" + body + "<p class=\"caption\">" + caption +
         "</p>\n</section>\n";
}

// Holds markup, so it must go where text is not escaped: the measured plot's caption and the
// summary's smoothing row. For a bin at 1000 Hz the range works out at about 891 to 1122 Hz.
constexpr const char* smoothing_text =
    "1/3-octave moving average: each bin is the mean of the bins from 2<sup>&minus;1/6</sup> to "
    "2<sup>1/6</sup> times its frequency";

// The dB shift that takes a curve on the solver's display scale to the target's: the
// solver scales each channel's measurement by the other channel's level gain and each
// corrected response by both gains; the page draws every curve without them.
struct Scales {
  // Both gains in dB; a channel without a usable gain stays at 0, which shifts nothing.
  double left_gain_db = 0, right_gain_db = 0;
  // Takes both gains out again. With a left gain of 0.5 (-6.02 dB) and a right gain of 1 (0 dB)
  // both channels' corrected curves go up by 6.02 dB.
  double corrected_db() const { return -left_gain_db - right_gain_db; }
};

// A missing bank, a zero gain and a non-finite gain all count as 0 dB. The shift therefore stays
// finite and cannot wipe out a curve it is added to.
Scales scales(const ReportData& d) {
  auto gain_db = [](const std::optional<ParallelBank>& b) {
    return b && b->gain() != 0 && std::isfinite(b->gain()) ? 20 * std::log10(std::fabs(b->gain())) : 0.0;
  };
  return {gain_db(d.left), gain_db(d.right)};
}

// False for an empty curve as well as for one filled with NaN, so it answers both whether a curve
// was given and whether it can be drawn.
bool any_finite(const M<double>& m) {
  for (index_t k = 1; k <= m.numel(); ++k)
    if (std::isfinite(m(k))) return true;
  return false;
}

// Adds in dB, which is a multiplication of the linear curve. NaN entries stay NaN, so gaps in a
// curve survive the shift.
std::vector<double> shifted(const M<double>& db, double by) {
  std::vector<double> v = values(db);
  for (double& x : v) x += by;
  return v;
}

constexpr const char* scale_text =
    "Every curve is on the target's scale: each measurement divided by its own 1/f-weighted mean level over the "
    "corrected band, each corrected response likewise with the level gains taken out (they only lower the louder "
    "channel to the quieter one's level; see the summary), so a corrected curve lies on the target where the "
    "correction worked.";

// The pages' plots, each kept with its name for its own file.
struct Figures {
  // Id and SVG text in the order the plots were added. write_report puts the id into the file
  // name, so ids must differ across the whole page and suit a file name.
  std::vector<std::pair<std::string, std::string>> svgs;
  // Renders once and uses the text twice: the return value goes into the page, the stored copy
  // becomes the separate file. Nothing is locked, because each part of the page has a Figures of
  // its own.
  std::string add(const Plot& p, double span_cap, const std::string& id) {
    std::string svg = render_svg(p, span_cap, id);
    svgs.push_back({id, svg});
    return svg;
  }
};

std::string corrected_plot(const ReportData& d, const std::vector<double>& f, const std::vector<double>& target_db,
                           Figures& figs) {
  // One shift serves both channels and all three kinds of corrected curve, since each carries both
  // level gains.
  const double shift = scales(d).corrected_db();
  Plot p;
  p.x = frequency_axis(d.Fs);
  p.y.label = "level (dB)";
  // The predicted curves step back only for verified ones that can be drawn.
  const bool verified = any_finite(d.LVerified) || any_finite(d.RVerified);
  const char* predicted_dash = verified ? "5 3" : "";
  const double predicted_width = verified ? 1.3 : 2;
  if (!d.LResponse.isempty())
    p.series.push_back(
        curve("left, predicted", f, shifted(d.LResponse, shift), left_light, predicted_width, predicted_dash));
  if (!d.RResponse.isempty())
    p.series.push_back(
        curve("right, predicted", f, shifted(d.RResponse, shift), right_light, predicted_width, predicted_dash));
  // Decides only whether the caption explains the dotted curves.
  const bool measured = !d.LMeasuredCorrected.isempty() || !d.RMeasuredCorrected.isempty();
  if (!d.LMeasuredCorrected.isempty())
    p.series.push_back(
        curve("left, measured corrected", f, shifted(d.LMeasuredCorrected, shift), left_light, 1.6, "1 2"));
  if (!d.RMeasuredCorrected.isempty())
    p.series.push_back(
        curve("right, measured corrected", f, shifted(d.RMeasuredCorrected, shift), right_light, 1.6, "1 2"));
  // Emptiness is tested here, while the caption and the predicted curves' style follow any_finite.
  // A verified curve made up of NaN thus leaves the predicted ones solid and described as the main
  // result.
  if (!d.LVerified.isempty())
    p.series.push_back(curve("left, verified", f, shifted(d.LVerified, shift), left_colour, 2.2));
  if (!d.RVerified.isempty())
    p.series.push_back(curve("right, verified", f, shifted(d.RVerified, shift), right_colour, 2.2));
  // The target is empty when no ITF was given. It gets no shift, because it is the scale the
  // others are moved to.
  if (!target_db.empty()) p.series.push_back(curve("target", f, target_db, target_colour, 2, "7 5"));
  shade_outside_band(p, d);
  return section("Corrected responses on the target", figs.add(p, 40, "corrected"),
                 std::string(verified ? "Verified (solid, the headline): the impulse response run through its "
                                        "channel's bank and analysed again by the same rules as the measurement. "
                                        "Predicted (light, dashed): the measurement times the bank's response, as the "
                                        "correction solver predicts it. "
                                      : "Predicted: the measurement times the bank's response, as the correction "
                                        "solver predicts it (no verified response was formed). ") +
                     (measured ? "Dotted: the corrected responses as the verification measurement found them (the "
                                 "banks in the playback path), moved to the predicted level in the band. "
                               : "") +
                     scale_text);
}

std::string measured_plot(const ReportData& d, const std::vector<double>& f, const std::vector<double>& target_db,
                          Figures& figs) {
  // The gains are crossed on purpose below: the left measurement carries the right channel's gain
  // and the other way round. With a right gain of 0.5 the left curve goes up by 6.02 dB.
  const Scales sc = scales(d);
  Plot p;
  p.x = frequency_axis(d.Fs);
  p.y.label = "level (dB)";
  if (!d.LTF2.isempty())
    p.series.push_back(curve("left, measured", f, shifted(d.LTF2, -sc.right_gain_db), left_colour, 2));
  if (!d.RTF2.isempty())
    p.series.push_back(curve("right, measured", f, shifted(d.RTF2, -sc.left_gain_db), right_colour, 2));
  if (!target_db.empty()) p.series.push_back(curve("target", f, target_db, target_colour, 2, "7 5"));
  shade_outside_band(p, d);
  return section("Measured responses and the target", figs.add(p, 70, "measured"),
                 std::string("Magnitude of the gated impulse responses, each divided by its own 1/f-weighted mean "
                             "level over the corrected band (so both channels sit on the target's scale, whatever "
                             "their loudness), with a ") +
                     smoothing_text + ". The target is the dashed curve.");
}

// The table counterpart of given(): a value that is not finite becomes a dash instead of words.
std::string fixed(const char* format, double v) { return std::isfinite(v) ? text(format, v) : "&mdash;"; }

// Replaces a leading hyphen only, so "-3.20" becomes "&minus;3.20" while the exponent in "1e-05"
// is left alone. The result is markup and must not be escaped afterwards.
std::string minus(std::string s) {
  if (!s.empty() && s[0] == '-') s = "&minus;" + s.substr(1);
  return s;
}

// The level gain as a factor to 4 significant digits and in dB to 0.01.
std::string gain_text(double g) {
  // The sign of the gain shows in the factor but not in the dB figure: 0.5 and -0.5 both give
  // -6.02 dB.
  const double db = 20 * std::log10(std::fabs(g));
  // Anything that would round to zero is written as plain "0.00"; a gain of 0.9999 (about -0.0009
  // dB) would otherwise print as minus zero.
  return text("%.4g", g) + " (" + (std::fabs(db) < 0.005 ? std::string("0.00") : minus(text("%.2f", db))) + " dB)";
}

// One row for each section in order of resonance, then the direct term and the level gain. The
// name goes into the table's id, so it has to differ between the two channels.
std::string sections_table(const ParallelBank& bank, const char* name) {
  std::vector<SectionView> rows = section_views(bank);
  // Sections without a finite resonance go last. NaN compares neither below nor above a number, so
  // without the first test the comparison would break the strict weak ordering that
  // std::stable_sort requires.
  std::stable_sort(rows.begin(), rows.end(), [](const SectionView& a, const SectionView& b) {
    if (std::isfinite(a.frequency_hz) != std::isfinite(b.frequency_hz)) return std::isfinite(a.frequency_hz);
    return a.frequency_hz < b.frequency_hz;
  });
  std::string t = std::string("<table class=\"sections\" id=\"") + name + "-sections\">\n<caption>The " + name +
                  " filter: " + std::to_string(rows.size()) + (rows.size() == 1 ? " section" : " sections") +
                  " in parallel, a direct term and the level gain</caption>\n"
                  "<tr><th>section</th><th>resonance (Hz)</th><th>Q</th><th>what it adds there (dB)</th>"
                  "<th>its share of the bank there</th></tr>\n";
  // The number shown is the one the view carries, not the row's place after sorting, so the
  // numbers can appear out of order. The share is a fraction: 0.253 prints as 25.3%.
  for (const SectionView& r : rows)
    t += "<tr><td>" + std::to_string(r.number) + "</td><td>" + fixed("%.1f", r.frequency_hz) + "</td><td>" +
         fixed("%.2f", r.q) + "</td><td>" + minus(fixed("%+.2f", r.gain_db)) + "</td><td>" +
         (std::isfinite(r.share) ? text("%.1f", 100 * r.share) + "%" : std::string("&mdash;")) + "</td></tr>\n";
  // Neither the direct term nor the level gain has a resonance, so each value spans the four
  // columns that belong to the sections.
  t += "<tr class=\"direct\"><td>direct term K</td><td colspan=\"4\">" + minus(text("%.4g", bank.direct())) +
       "</td></tr>\n";
  t += "<tr class=\"direct\"><td>level gain</td><td colspan=\"4\">" + gain_text(bank.gain()) + "</td></tr>\n";
  return t + "</table>\n";
}

// Starts with a space because it is appended to the end of another caption, and only when the
// table it explains is there.
constexpr const char* sections_caption =
    " The table lists each section's pole pair as a resonance (natural frequency and Q of the analog pair with the "
    "same poles), what the section adds to the bank there (the bank's gain with it over its gain without it: a "
    "boost positive, a cut negative) and its share of the bank there (its magnitude over the sum of every parallel "
    "path's, the direct term's included). The sections run side by side, each adding its output to the direct "
    "term's.";

// Each channel's designed filter on the grid, level gain out (designed_db), computed once.
struct Designed {
  // A side without a bank is left as an empty vector. Both must be complete before they are handed
  // on, because correction_plots reads them on another thread while verdict_lines reads them on
  // the calling one.
  std::vector<double> left, right;
};

// Makes one section for each channel, with a plot even where neither curve exists. The curves are
// gains rather than levels, so they are drawn without the shifts of scales().
std::string correction_plots(const ReportData& d, const std::vector<double>& f, const Designed& designed,
                             Figures& figs) {
  std::string out;
  struct Side {
    const char* name;
    const char* Name;
    const M<double>* wanted;
    const std::optional<ParallelBank>* bank;
    const std::vector<double>* designed;
    const char* colour;
    const char* light;
  };
  // The table holds pointers into d and designed, so left and right run through the same code and
  // nothing is copied.
  const Side sides[2] = {{"left", "Left", &d.LCorrection, &d.left, &designed.left, left_colour, left_light},
                         {"right", "Right", &d.RCorrection, &d.right, &designed.right, right_colour, right_light}};
  for (const Side& s : sides) {
    Plot p;
    p.x = frequency_axis(d.Fs);
    p.y.label = "gain (dB)";
    // The wide light line goes in first and the thin designed one second, so that both can be seen
    // where they coincide.
    if (!s.wanted->isempty())
      p.series.push_back(curve(std::string(s.name) + ", wanted", f, values(*s.wanted), s.light, 4.5));
    std::string gain_note;
    if (has_bank(*s.bank)) {
      // The designed response was computed under the same has_bank test, so in this branch it has
      // as many values as the grid.
      p.series.push_back(curve(std::string(s.name) + ", designed filter", f, *s.designed, s.colour, 1.8));
      gain_note = " The designed filter is drawn without its level gain of " +
                  minus(text("%.2f", 20 * std::log10(std::fabs((*s.bank)->gain())))) + " dB.";
    }
    std::string limit_note;
    if (std::isfinite(d.TransitionF) && std::isfinite(d.MaxBoostLF) && std::isfinite(d.MaxBoostHF)) {
      // The boost limits as a step at the transition, which the designed filter keeps to
      // within 0.5 dB.
      const double t = std::clamp(d.TransitionF, p.x.lo, p.x.hi);
      // Two points share the frequency t, which draws the vertical step. With a transition at 300
      // Hz and limits of 6 and 3 dB the points are (20, 6), (300, 6), (300, 3) and (20000, 3). A
      // transition outside the axis is moved to its end, while the caption keeps the given
      // frequency.
      p.series.push_back(curve("boost limit", {p.x.lo, t, t, p.x.hi},
                               {d.MaxBoostLF, d.MaxBoostLF, d.MaxBoostHF, d.MaxBoostHF}, limit_colour, 1.5, "4 3"));
      limit_note = " The dashed line is the boost limit (" + text("%g", d.MaxBoostLF) + " dB up to " +
                   text("%.0f", d.TransitionF) + " Hz, " + text("%g", d.MaxBoostHF) +
                   " dB above), which the designed filter and its FIR keep to within 0.5 dB.";
    }
    shade_outside_band(p, d);
    out += section(std::string(s.Name) + " correction: wanted and designed",
                   figs.add(p, 0, std::string(s.name) + "-correction") +
                       (has_bank(*s.bank) ? sections_table(**s.bank, s.name) : std::string()),
                   "The wanted correction is the target over the level-normalised measurement, 0 dB outside the "
                   "corrected band and held to the boost limits; the designed filter is the response of the bank of "
                   "second-order sections that the engine runs." +
                       gain_note + limit_note + (has_bank(*s.bank) ? sections_caption : ""));
  }
  return out;
}

// Gives two sections, or nothing when neither channel has a bank. With one bank the plots hold a
// single curve.
std::string phase_plots(const ReportData& d, Figures& figs) {
  if (!has_bank(d.left) && !has_bank(d.right)) return "";
  // The range stops just below half the sampling rate, where the response ends: at 32 kHz it
  // reaches 15968 Hz on an axis that runs to 16000.
  const double lo = 20, hi = std::min(20000.0, 0.499 * d.Fs);
  Plot phase, delay;
  phase.x = delay.x = frequency_axis(d.Fs);
  phase.y.label = "phase (degrees)";
  delay.y.label = "group delay (ms)";
  for (const auto& [bank, name, colour] :
       {std::tuple<const std::optional<ParallelBank>*, const char*, const char*>{&d.left, "left", left_colour},
        {&d.right, "right", right_colour}}) {
    if (!has_bank(*bank)) continue;
    // One evaluation feeds both plots. It comes with its own frequencies, which are used as x in
    // place of the page's grid.
    const PhaseAndDelay pd = phase_and_delay(**bank, lo, hi, 500);
    phase.series.push_back(curve(name, pd.frequency_hz, pd.phase_deg, colour, 1.8));
    delay.series.push_back(curve(name, pd.frequency_hz, pd.delay_ms, colour, 1.8));
  }
  shade_outside_band(phase, d);
  shade_outside_band(delay, d);
  return section("Phase of the corrections", figs.add(phase, 0, "phase"),
                 "The phase of each channel's bank (its exact response, unwrapped from 20 Hz up). Its level gain "
                 "does not change the phase.") +
         section("Group delay of the corrections", figs.add(delay, 0, "group-delay"),
                 "How long each frequency is held back by the correction, in milliseconds: minus the slope of the "
                 "phase over angular frequency. Resonant sections delay the frequencies they work on.");
}

// The analysis window of the transfer function over samples 1..n: 0 before xmin, 1 up to
// xmin+35, then the falling half of a symmetric 2*xmax-point Hann window, 0 after it.
std::vector<double> analysis_window(index_t n, index_t xmin, index_t xmax) {
  // Starts from zeros, so the samples before xmin and after the taper need no step of their own.
  // The caller must see to it that xmin is at least 1, or the first index below would fall before
  // the vector.
  std::vector<double> w(static_cast<std::size_t>(n), 0.0);
  // Both ends are included, so 36 samples get full weight. A window that reaches past the
  // recording is cut at n.
  for (index_t k = xmin; k <= std::min(n, xmin + 35); ++k) w[static_cast<std::size_t>(k - 1)] = 1;
  // With xmax = 0 the loop does not run and the window ends right after the full-weight samples.
  for (index_t j = 1; j <= xmax; ++j) {
    const index_t k = xmin + 35 + j;
    if (k > n) break;
    const double m = static_cast<double>(xmax + j);  // position in the 2*xmax-point window
    // The divisor 2*xmax + 1 keeps the last weight above zero. For xmax = 2 the positions are 3
    // and 4 over 5, which gives weights of about 0.905 and 0.345; the full weight just before them
    // makes the fall smooth.
    w[static_cast<std::size_t>(k - 1)] = 0.5 * (1 - std::cos(2 * pi * m / (2 * static_cast<double>(xmax) + 1)));
  }
  return w;
}

// One section for each channel: the response scaled to its peak with the window laid over it, or
// the whole recording where no usable window was given.
std::string impulse_plots(const ReportData& d, Figures& figs) {
  if (d.ImpulseResponse.isempty()) return "";
  std::string out;
  const index_t n = d.ImpulseResponse.rows();
  struct Side {
    const char* name;
    const char* Name;
    index_t col;
    double xmin, xmax;
    const char* colour;
  };
  const Side sides[2] = {{"left", "Left", 1, d.Lxmin, d.Lxmax, left_colour},
                         {"right", "Right", 2, d.Rxmin, d.Rxmax, right_colour}};
  for (const Side& s : sides) {
    std::vector<double> h(static_cast<std::size_t>(n)), t(static_cast<std::size_t>(n));
    double peak = 0;
    for (index_t k = 1; k <= n; ++k) {
      h[static_cast<std::size_t>(k - 1)] = d.ImpulseResponse(k, s.col);
      // Samples that are not finite stay in the curve but do not count for the peak, so one of
      // them cannot spoil the scaling of the others.
      if (std::isfinite(h[static_cast<std::size_t>(k - 1)]))
        peak = std::fmax(peak, std::fabs(h[static_cast<std::size_t>(k - 1)]));
      // Sample 1 is at 0 ms, hence the k - 1. The conversions of xmin and the window's edges below
      // follow the same rule.
      t[static_cast<std::size_t>(k - 1)] = 1000.0 * static_cast<double>(k - 1) / d.Fs;
    }
    // A silent channel is left as it is instead of being divided by zero.
    if (peak > 0)
      for (double& v : h) v /= peak;
    // Checked while the values are still doubles, because converting NaN to an integer is
    // undefined. It also guarantees the start that analysis_window needs, from 1 up to n.
    const bool window = std::isfinite(s.xmin) && std::isfinite(s.xmax) && s.xmin >= 1 && s.xmax >= 0 &&
                        s.xmin <= static_cast<double>(n);
    Plot p;
    p.x.label = "time (ms)";
    p.y.label = "amplitude (relative to the peak)";
    p.y.lo = -1.05;
    p.y.hi = 1.05;
    p.y.fixed = true;
    std::string caption;
    if (window) {
      // The conversion drops any fraction, so plot, bands and caption all use the same whole
      // samples.
      const index_t xmin = static_cast<index_t>(s.xmin), xmax = static_cast<index_t>(s.xmax);
      const index_t end = xmin + 35 + xmax;
      const double span = static_cast<double>(35 + xmax);
      // The view leaves a margin of 30% of the window plus 20 samples on each side, held inside
      // the recording. With xmin = 200 and xmax = 165 the window spans 200 samples and ends at
      // 400, so the view runs from sample 120 to 480.
      const double first = std::max(1.0, static_cast<double>(xmin) - 0.3 * span - 20);
      const double last = std::min(static_cast<double>(n), static_cast<double>(end) + 0.3 * span + 20);
      p.x.lo = 1000.0 * (first - 1) / d.Fs;
      p.x.hi = 1000.0 * (last - 1) / d.Fs;
      // Takes a 1-based sample number to milliseconds by the same rule as t, so the bands' edges
      // meet the samples they name.
      auto at = [&](double k) { return 1000.0 * (k - 1) / d.Fs; };
      p.bands.push_back({p.x.lo, at(static_cast<double>(xmin)), "#e4e4e4", "zeroed (before xmin)"});
      p.bands.push_back({at(static_cast<double>(xmin)), at(static_cast<double>(xmin + 35)), "#d8f0d0", "full weight"});
      p.bands.push_back({at(static_cast<double>(xmin + 35)), at(static_cast<double>(end)), "#fbefc8", "taper"});
      p.series.push_back(curve(std::string(s.name) + " impulse response", t, h, s.colour, 1.2));
      p.series.push_back(curve("analysis window", t, analysis_window(n, xmin, xmax), "#e08a00", 2.5));
      caption = "Samples before xmin = " + std::to_string(xmin) +
                " are zeroed, samples up to xmin + 35 = " + std::to_string(xmin + 35) +
                " keep full weight and the next xmax = " + std::to_string(xmax) + " samples (" +
                text("%.1f", 1000.0 * static_cast<double>(xmax) / d.Fs) + " ms) fall off along half a Hann window.";
      // The frequency is the one whose gate of about 8.2 periods (1.8 / 0.22) just fills MaxTime
      // in seconds: 0.02 s gives 409 Hz. The test for a positive value keeps the division valid.
      if (std::isfinite(d.MaxTime) && d.MaxTime > 0)
        caption += " Below " + text("%.0f", 1.8 / (0.22 * d.MaxTime)) +
                   " Hz each frequency bin is taken from a longer gate of about 8.2 periods.";
    } else {
      p.x.lo = 0;
      // t has at least one entry here, because an empty ImpulseResponse returned at the top.
      p.x.hi = t.back();
      p.series.push_back(curve(std::string(s.name) + " impulse response", t, h, s.colour, 1.2));
      caption = "No analysis window was given for this channel.";
    }
    out += section(std::string(s.Name) + " impulse response and analysis window",
                   figs.add(p, 0, std::string(s.name) + "-impulse"), caption);
  }
  return out;
}

// Each channel's measured impulse response beside the same response run through its bank,
// from 1 ms before the measured peak to 12 ms after it.
std::string corrected_impulse_plots(const ReportData& d, Figures& figs) {
  if (d.ImpulseResponse.isempty()) return "";
  std::string out;
  const index_t n = d.ImpulseResponse.rows();
  struct Side {
    const char* name;
    const char* Name;
    index_t col;
    const std::optional<ParallelBank>* bank;
    const char* colour;
    const char* light;
  };
  const Side sides[2] = {{"left", "Left", 1, &d.left, left_colour, left_light},
                         {"right", "Right", 2, &d.right, right_colour, right_light}};
  for (const Side& s : sides) {
    // A channel without a bank has no corrected response to compare, so it gets no section.
    if (!has_bank(*s.bank)) continue;
    std::vector<double> h(static_cast<std::size_t>(n)), t(static_cast<std::size_t>(n));
    std::size_t peak_at = 0;
    for (index_t k = 1; k <= n; ++k) {
      const double v = d.ImpulseResponse(k, s.col);
      // Replaced by zero, unlike in impulse_plots, because these samples go through the bank: a
      // NaN would stay in the state of a recursive section and spoil every output after it.
      h[static_cast<std::size_t>(k - 1)] = std::isfinite(v) ? v : 0;
      t[static_cast<std::size_t>(k - 1)] = 1000.0 * static_cast<double>(k - 1) / d.Fs;
      // The strict comparison keeps the earliest of equal peaks. In a silent channel the peak
      // stays at the first sample.
      if (std::fabs(h[static_cast<std::size_t>(k - 1)]) > std::fabs(h[peak_at]))
        peak_at = static_cast<std::size_t>(k - 1);
    }
    // Only what the plot shows: from the start (the bank runs from rest) to 12 ms after the
    // measured peak.
    const double first_ms = std::max(0.0, t[peak_at] - 1), last_ms = std::min(t.back(), t[peak_at] + 12);
    // The two extra samples carry the curves just past the right edge. At 44100 Hz with the peak
    // at 10 ms the view ends at 22 ms, or 970.2 samples; that rounds up to 971 and makes 973
    // samples, the last at 22.04 ms.
    const std::size_t end = std::min(h.size(), static_cast<std::size_t>(std::ceil(last_ms / 1000 * d.Fs)) + 2);
    h.resize(end);
    t.resize(end);
    // Has to come after the cut, so that c and the shortened t have the same length for the plot.
    std::vector<double> c = run_through(**s.bank, h);
    // Each curve is scaled by its own peak, so the plot compares shapes and not levels. A peak of
    // zero or infinity leaves the curve alone, since dividing by it would give NaN.
    auto to_peak = [](std::vector<double>& v) {
      double peak = 0;
      for (double x : v) peak = std::fmax(peak, std::fabs(x));
      if (peak > 0 && std::isfinite(peak))
        for (double& x : v) x /= peak;
    };
    to_peak(h);
    to_peak(c);
    Plot p;
    p.x.label = "time (ms)";
    p.y.label = "amplitude (relative to its peak)";
    p.y.lo = -1.05;
    p.y.hi = 1.05;
    p.y.fixed = true;
    p.x.lo = first_ms;
    p.x.hi = last_ms;
    // A recording of one sample gives a range from 0 to 0 ms; it is widened to 1 ms so that the
    // axis has a length.
    if (!(p.x.hi > p.x.lo)) p.x.hi = p.x.lo + 1;
    p.series.push_back(curve(std::string(s.name) + ", measured", t, h, s.light, 1.6));
    p.series.push_back(curve(std::string(s.name) + ", corrected", t, c, s.colour, 1.2));
    out += section(
        std::string(s.Name) + " impulse response: measured and corrected",
        figs.add(p, 0, std::string(s.name) + "-corrected-impulse"),
        "The measured impulse response (light) and the same response run through the channel's bank "
        "from rest (dark), each relative to its own peak, from 1 ms before the measured peak to 12 ms after it.");
  }
  return out;
}

// Searches from the end, so a pass without an estimate does not hide an earlier one: NaN, 1.4,
// 0.9, NaN gives 0.9. An empty list, or one with no finite entry, gives NaN.
double last_finite(const M<double>& e) {
  for (index_t k = e.numel(); k >= 1; --k)
    if (std::isfinite(e(k))) return e(k);
  return nan;
}

// Without errors for either channel the section still appears, with a sentence in place of the
// plot, and no figure is added.
std::string error_plot(const ReportData& d, Figures& figs) {
  if (d.Lerror.isempty() && d.Rerror.isempty())
    return section("Measurement error per pass",
                   "<p class=\"none\">No per-pass error: the impulse responses were not measured in this run.</p>\n",
                   "");
  Plot p;
  p.x.label = "pass";
  p.y.label = "error (dB)";
  p.x.integer_ticks = true;
  double passes = static_cast<double>(std::max(d.Lerror.numel(), d.Rerror.numel()));
  p.x.lo = 0.5;
  // Half a pass of room at each end keeps the markers off the frame. The axis covers at least two
  // passes, so a single one gives 0.5 to 2.5 and five give 0.5 to 5.5.
  p.x.hi = std::max(2.0, passes) + 0.5;
  for (const auto& [e, label, colour] :
       {std::tuple<const M<double>*, const char*, const char*>{&d.Lerror, "left", left_colour},
        {&d.Rerror, "right", right_colour}}) {
    if (e->isempty()) continue;
    std::vector<double> x, y;
    // Passes without an estimate are kept as NaN, so that each value stays above its own pass
    // number.
    for (index_t k = 1; k <= e->numel(); ++k) {
      x.push_back(static_cast<double>(k));
      y.push_back((*e)(k));
    }
    Series s = curve(label, x, y, colour, 2);
    s.markers = true;
    p.series.push_back(s);
  }
  if (std::isfinite(d.MaxdBerror))
    p.series.push_back(curve("goal", {p.x.lo, p.x.hi}, {d.MaxdBerror, d.MaxdBerror}, target_colour, 1.5, "7 5"));
  p.y.include_zero = true;
  return section("Measurement error per pass", figs.add(p, 0, "error"),
                 "After each pass, 1.96 times the spread of the passes' low-frequency spectra in dB over the square "
                 "root of the number of passes; the first pass has no estimate. The measurement stops when either "
                 "channel reaches the goal or the pass limit is reached.");
}

// Why the figures cannot be trusted, then every warning of the run, first on the page.
std::string warnings_block(const ReportData& d) {
  std::string out;
  // Doubts and warnings are separate lists with separate boxes, and doubts come first. A run with
  // neither gives an empty string and no box.
  if (!d.doubts.empty()) {
    out +=
        "<div class=\"unreliable\" role=\"alert\">\n<h2>The figures on this page are unreliable</h2>\n<p>Mend the "
        "cause and measure again before using these filters:</p>\n<ul>\n";
    for (const auto& w : d.doubts) out += "<li>" + html_escape(w) + "</li>\n";
    out += "</ul>\n</div>\n";
  }
  if (d.warnings.empty()) return out;
  out += "<div class=\"warnings\" role=\"alert\">\n<h2>Warnings</h2>\n<ul>\n";
  for (const auto& w : d.warnings) out += "<li>" + html_escape(w) + "</li>\n";
  return out + "</ul>\n</div>\n";
}

// Collects the pieces that are known and then joins them, so a separator stands only between two
// pieces whichever of them are missing.
std::string run_line(const ReportData& d) {
  std::vector<std::string> parts;
  if (!d.version.empty()) parts.push_back("Sondrel " + html_escape(d.version));
  if (!d.date_utc.empty()) parts.push_back("run " + html_escape(d.date_utc));
  if (!d.command_line.empty()) parts.push_back("<code>" + html_escape(d.command_line) + "</code>");
  if (parts.empty()) return "";
  std::string out = "<p class=\"run\">";
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? " &middot; " : "") + parts[k];
  return out + "</p>\n";
}

// The corrected curve the verdict judges: the verified one where it exists, else the
// predicted one, on the target's scale.
std::string verdict_lines(const ReportData& d, const std::vector<double>& f, const std::vector<double>& target_db,
                          const Designed& designed) {
  // A verdict needs a target and both ends of the band to judge within. If any of them is missing,
  // the page goes without the list.
  if (target_db.empty() || !(std::isfinite(d.LFLimit) && std::isfinite(d.HFLimit))) return "";
  const double shift = scales(d).corrected_db();
  struct Side {
    const char* name;
    const char* Name;
    const M<double>* verified;
    const M<double>* predicted;
    const M<double>* wanted;
    const std::optional<ParallelBank>* bank;
    const std::vector<double>* designed;
    int redesigns;
    bool pass_through;
    const char* colour;
  };
  const Side sides[2] = {{"left", "Left", &d.LVerified, &d.LResponse, &d.LCorrection, &d.left, &designed.left,
                          d.left_redesigns, d.left_pass_through, left_colour},
                         {"right", "Right", &d.RVerified, &d.RResponse, &d.RCorrection, &d.right, &designed.right,
                          d.right_redesigns, d.right_pass_through, right_colour}};
  std::string out;
  for (const Side& s : sides) {
    const bool has_verified = any_finite(*s.verified);
    // A verified curve counts only if some value of it is finite; otherwise the predicted one is
    // judged, and the line says so. A channel with neither is left out.
    const M<double>* curve_db = has_verified ? s.verified : s.predicted;
    if (curve_db->isempty()) continue;
    ChannelCurves c;
    c.f = f;
    c.target_db = target_db;
    c.corrected_db = shifted(*curve_db, shift);
    // Passed along only beside a verified curve. In the other case the prediction is already the
    // curve being judged, and there is nothing to compare it with.
    if (has_verified && !s.predicted->isempty()) c.predicted_db = shifted(*s.predicted, shift);
    if (!s.wanted->isempty()) c.wanted_db = values(*s.wanted);
    c.designed_db = *s.designed;
    VerdictLimits L;
    L.LFLimit = d.LFLimit;
    L.HFLimit = d.HFLimit;
    // A missing transition or averaging frequency becomes 0, whereas the boost limits are passed
    // on as they are, even when not finite.
    L.TransitionF = std::isfinite(d.TransitionF) ? d.TransitionF : 0;
    L.MaxBoostLF = d.MaxBoostLF;
    L.MaxBoostHF = d.MaxBoostHF;
    L.AveFreq = std::isfinite(d.AveFreq) ? d.AveFreq : 0;
    // Tests the optional itself rather than has_bank, so a bank without sections also gives 0.
    L.sections = *s.bank ? static_cast<int>((*s.bank)->sections().size()) : 0;
    L.redesigns = s.redesigns;
    L.pass_through = s.pass_through;
    const Verdict v = channel_verdict(c, L);
    // The punctuation is added here, so the verdict's sentence has to come without a full stop.
    // When there are doubts, the line ends by pointing back to the box above it.
    out += std::string("<li><b style=\"color:") + s.colour + "\">" + s.Name + "</b>" +
           (has_verified ? "" : " (predicted; no verified response)") + ": " + html_escape(v.sentence) +
           (d.doubts.empty() ? "." : " &mdash; but see above: these figures are unreliable.") + "</li>\n";
  }
  if (out.empty()) return "";
  return "<ul class=\"verdict\">\n" + out + "</ul>\n";
}

// Turns a count of samples into time and the distance sound travels in it: 480 samples at 48000 Hz
// are 10.00 ms, and the metres are 0.01 times speed_of_sound.
std::string ms_and_metres(double samples, double Fs) {
  const double s = samples / Fs;
  return text("%.2f", 1000 * s) + " ms, " + text("%.2f", speed_of_sound * s) + " m";
}

// Rows are collected first and turned into HTML at the end. Their strings go into the page
// unescaped, so text from the run data is escaped when its row is added.
std::string summary(const ReportData& d) {
  struct Row {
    std::string name, left, right;  // right empty: one value for both
  };
  std::vector<Row> rows;
  if (!d.source.empty()) rows.push_back({"measured", html_escape(d.source), ""});
  rows.push_back({"sampling rate", text("%.0f", d.Fs) + " Hz", ""});
  // A negative count means it was not given, and the longer error list decides: -1 with lists of 3
  // and 2 entries gives 3.
  const int passes = d.passes >= 0 ? d.passes : static_cast<int>(std::max(d.Lerror.numel(), d.Rerror.numel()));
  if (passes > 0 || !d.Lerror.isempty()) rows.push_back({"passes", std::to_string(passes), ""});
  if (!d.Lerror.isempty() || !d.Rerror.isempty()) {
    rows.push_back({"measurement error", given("%.2f", last_finite(d.Lerror), " dB"),
                    given("%.2f", last_finite(d.Rerror), " dB")});
    rows.push_back({"error goal", given("%.2f", d.MaxdBerror, " dB"), ""});
  }
  // These three ask only whether a bank is present, so a present but empty bank still shows its
  // numbers. The rows themselves appear when at least one channel passes has_bank.
  auto gain = [](const std::optional<ParallelBank>& b) { return b ? gain_text(b->gain()) : std::string("none"); };
  auto count = [](const std::optional<ParallelBank>& b) { return b ? std::to_string(b->sections().size()) : "0"; };
  auto direct = [](const std::optional<ParallelBank>& b) { return b ? minus(text("%.4g", b->direct())) : "none"; };
  if (has_bank(d.left) || has_bank(d.right)) {
    rows.push_back({"level gain", gain(d.left), gain(d.right)});
    rows.push_back({"sections", count(d.left), count(d.right)});
    rows.push_back({"direct term K", direct(d.left), direct(d.right)});
  }
  rows.push_back({"corrected band", given("%.0f", d.LFLimit, " Hz") + " to " + given("%.0f", d.HFLimit, " Hz"), ""});
  // A distance of 3.10 dB before and 1.20 dB verified reads "closer by 1.90 dB"; equal values
  // count as closer by 0.00. Without a finite verified value the comparison is dropped and the
  // prediction still follows.
  auto distance = [&](const std::optional<DistanceToTarget>& given_distance) -> std::string {
    if (!given_distance) return "not available";
    const DistanceToTarget& t = *given_distance;
    const double v = t.verified_db;
    std::string out = text("%.2f", t.before_db) + " dB &rarr; " +
                      (std::isfinite(v) ? text("%.2f", v) + " dB" : std::string("undefined")) + " verified";
    if (std::isfinite(v))
      out += " (" +
             (v <= t.before_db ? "closer by " + text("%.2f", t.before_db - v)
                               : "farther by " + text("%.2f", v - t.before_db)) +
             " dB)";
    return out + "; predicted " + text("%.2f", t.after_db) + " dB";
  };
  rows.push_back(
      {"distance from the target&rsquo;s shape in the corrected band (mean |deviation| in dB, 1/(f+10)-weighted, level "
       "offset removed): measured &rarr; corrected, verified by running the impulse response through the bank and "
       "analysing it again; the solver&rsquo;s prediction beside it",
       distance(d.left_distance), distance(d.right_distance)});
  // Tells two cases apart: no value at all reads "not available", a value that is not finite reads
  // "not given".
  auto optional_db = [&](const std::optional<double>& v, const char* format) {
    return v ? given(format, *v, " dB") : std::string("not available");
  };
  if (d.left_measured_distance || d.right_measured_distance)
    rows.push_back({"distance from the target&rsquo;s shape, measured with the correction in place (verification)",
                    optional_db(d.left_measured_distance, "%.2f"), optional_db(d.right_measured_distance, "%.2f")});
  if (d.left_snr_db || d.right_snr_db)
    rows.push_back({"signal-to-noise ratio (averaged response&rsquo;s peak against the RMS before its first arrival)",
                    optional_db(d.left_snr_db, "%.1f"), optional_db(d.right_snr_db, "%.1f")});
  // A peak position that is not finite means the channel was not measured. The difference row
  // needs both positions, the alignment row just one.
  const bool left_peak = std::isfinite(d.left_peak_sample), right_peak = std::isfinite(d.right_peak_sample);
  if (left_peak || right_peak) {
    auto peak = [&](bool known, double at, bool inverted) {
      return known ? "sample " + text("%.0f", at) + " (" + ms_and_metres(at, d.Fs) + "), " +
                         (inverted ? "inverted" : "positive")
                   : std::string("not measured");
    };
    rows.push_back(
        {"alignment: the main peak from the start of the recording (the device&rsquo;s latency included; "
         "metres at " +
             text("%.0f", speed_of_sound) + " m/s)",
         peak(left_peak, d.left_peak_sample, d.left_inverted),
         peak(right_peak, d.right_peak_sample, d.right_inverted)});
    if (left_peak && right_peak) {
      // Positive when the right channel's peak comes later. With peaks at samples 480 and 492 and
      // 48000 Hz the right arrives 0.25 ms, or 12 samples, later.
      const double diff = d.right_peak_sample - d.left_peak_sample;
      rows.push_back({"alignment difference",
                      diff == 0 ? std::string("both arrive together")
                                : std::string(diff > 0 ? "the right" : "the left") + " arrives " +
                                      ms_and_metres(std::fabs(diff), d.Fs) + " later (" +
                                      text("%.0f", std::fabs(diff)) + " samples)",
                      ""});
    }
  }
  rows.push_back({"smoothing", smoothing_text, ""});
  for (const auto& [k, v] : d.notes) rows.push_back({html_escape(k), html_escape(v), ""});

  std::string t = "<table class=\"summary\">\n<tr><th></th><th>left</th><th>right</th></tr>\n";
  for (const Row& r : rows) {
    t += "<tr><th scope=\"row\">" + r.name + "</th>";
    // An empty right cell means one value for both channels, so a row with separate values must
    // put some text there, even if it is "none".
    if (r.right.empty())
      t += "<td colspan=\"2\">" + r.left + "</td>";
    else
      t += "<td>" + r.left + "</td><td>" + r.right + "</td>";
    t += "</tr>\n";
  }
  return t + "</table>\n";
}

std::string settings_table(const ReportData& d) {
  if (d.settings.empty()) return "";
  std::string t =
      "<table class=\"settings\">\n<caption>The settings that shaped the result</caption>\n"
      "<tr><th>setting</th><th>value</th><th>what it does</th></tr>\n";
  for (const auto& s : d.settings)
    t += "<tr><td><code>" + html_escape(s.key) + "</code></td><td>" + html_escape(s.value) + "</td><td>" +
         html_escape(s.doc) + "</td></tr>\n";
  return t + "</table>\n";
}

// The selectors rely on class names that the functions above write into the HTML, so a class
// renamed in one place must be renamed in the other. The unreliable class on the body fades every
// plot of the page.
constexpr const char* style =
    R"(body{font-family:"DejaVu Sans","Liberation Sans",Arial,Helvetica,sans-serif;color:#222;background:#fff;margin:0 auto;max-width:1180px;padding:16px 24px;line-height:1.4}
h1{font-size:26px;margin:8px 0 4px}h2{font-size:19px;margin:28px 0 6px;border-bottom:1px solid #ccc;padding-bottom:3px}
p.lead{color:#555;margin:0 0 6px}p.run{color:#555;font-size:13px;margin:0 0 14px}p.caption{font-size:13px;color:#444;margin:4px 0 0}p.none{color:#666;font-style:italic}
ul.verdict{font-size:16px;margin:10px 0 4px;padding-left:22px}ul.verdict li{margin:4px 0}
table{border-collapse:collapse;font-size:14px;margin:8px 0}th,td{border:1px solid #ccc;padding:4px 10px;text-align:left;vertical-align:top}
caption{text-align:left;font-weight:bold;padding:4px 0}table.summary th[scope=row]{font-weight:normal;color:#444;background:#f6f6f6;max-width:420px}
table.sections td{text-align:right}table.sections tr.direct td{background:#f6f6f6}table.sections tr.direct td:first-child{text-align:left}
svg.plot{display:block;width:100%;height:auto;margin-top:4px}
div.warnings{border:2px solid #c0392b;background:#fdf0ee;padding:4px 14px;margin:10px 0}div.warnings h2{border:none;margin:6px 0;color:#a02a1e}
div.unreliable{border:4px solid #8b0000;background:#ffe3e0;padding:6px 16px;margin:10px 0}div.unreliable h2{border:none;margin:6px 0;color:#8b0000;font-size:24px}
body.unreliable svg.plot{opacity:.45}body.unreliable h1{color:#8b0000}
)";

}  // namespace

namespace {

// A part of the page with its own plots, made on its own thread.
struct Part {
  // The HTML and the figures travel together, so a thread hands over its whole result at once and
  // shares no list with the others.
  std::string html;
  Figures figs;
};

// The callable is copied into the new thread's task, but what it captured by reference is not.
// Those locals must outlive the returned Started object.
template <typename Make>
Started<Part> part(Make make) {
  return start_async([make] {
    Part p;
    p.html = make(p.figs);
    return p;
  });
}

}  // namespace

RenderedReport render_report_files(const ReportData& d) {
  // Comes first so that bad input throws before any thread exists.
  validate(d);
  const std::vector<double> f = grid(d.Fs);
  const std::vector<double> target_db = d.ITF.isempty() ? std::vector<double>{} : in_db(values(d.ITF));
  const bool unreliable = !d.doubts.empty();
  // The plots are independent of each other: each part of the page is made on its own
  // thread and the page put together in its order. Errors come in that order too (the
  // futures are waited for before the locals they use go).
  auto designed_left =
      start_async([&] { return has_bank(d.left) ? designed_db(*d.left, "left") : std::vector<double>{}; });
  auto designed_right =
      start_async([&] { return has_bank(d.right) ? designed_db(*d.right, "right") : std::vector<double>{}; });
  auto corrected = part([&](Figures& figs) { return corrected_plot(d, f, target_db, figs); });
  auto measured = part([&](Figures& figs) { return measured_plot(d, f, target_db, figs); });
  auto phase = part([&](Figures& figs) { return phase_plots(d, figs); });
  auto corrected_impulse = part([&](Figures& figs) { return corrected_impulse_plots(d, figs); });
  auto impulse = part([&](Figures& figs) { return impulse_plots(d, figs); });
  auto error = part([&](Figures& figs) { return error_plot(d, figs); });
  Designed designed;
  // Both designed responses must be complete before the correction part starts, because that
  // thread reads them. The other parts do not need them and are already running.
  designed.left = designed_left.get();
  designed.right = designed_right.get();
  auto correction = part([&](Figures& figs) { return correction_plots(d, f, designed, figs); });
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + std::string(unreliable ? "Unreliable: " : "") + html_escape(d.title) + "</title>\n<style>\n" +
          style + "</style>\n</head>\n<body" + (unreliable ? " class=\"unreliable\"" : "") + ">\n";
  page += "<h1>" + std::string(unreliable ? "Unreliable: " : "") + html_escape(d.title) + "</h1>\n";
  page += "<p class=\"lead\">Loudspeaker correction of both channels at " + text("%.0f", d.Fs) +
          " Hz: what was measured, what the filters do, and how close to the target they bring it.</p>\n";
  page += run_line(d);
  page += warnings_block(d);
  page += verdict_lines(d, f, target_db, designed);
  RenderedReport out;
  // Waits for the part and then appends its HTML and its figures, so the order of these calls sets
  // the order of both, whichever thread finishes first. Each part's result is taken once.
  auto add = [&](Started<Part>& p) {
    Part made = p.get();
    page += made.html;
    for (auto& [id, svg] : made.figs.svgs) out.figures.push_back({id, standalone_svg(svg)});
  };
  add(corrected);
  page += summary(d);
  page += settings_table(d);
  add(measured);
  add(correction);
  add(phase);
  add(corrected_impulse);
  add(impulse);
  add(error);
  page += "</body>\n</html>\n";
  out.page = std::move(page);
  return out;
}

// Renders the separate figures too and drops them, so it costs as much as the full call.
std::string render_report(const ReportData& data) { return render_report_files(data).page; }

std::filesystem::path write_report(const std::filesystem::path& dir, const ReportData& data,
                                   std::vector<std::string>* figures) {
  // The other overload calls its callback for each file it has written without asking whether one
  // is set, so an empty function that does nothing is passed.
  return write_report(dir, data, figures, [](const std::filesystem::path&) {});
}

// Writes the page and its plots, returns the page's path and, if asked, lists the plots' file
// names. The callback runs on whichever thread wrote the file, so it must allow calls from several
// threads at once.
std::filesystem::path write_report(const std::filesystem::path& dir, const ReportData& data,
                                   std::vector<std::string>* figures,
                                   const std::function<void(const std::filesystem::path&)>& written) {
  // Rendering comes before the directory is prepared, so data that cannot be rendered leave the
  // disk untouched. r also owns the texts that the File entries point to, so it has to live until
  // the writing is over.
  const RenderedReport r = render_report_files(data);
  prepare_directory(dir);
  if (figures) figures->clear();
  // The plots, then the page: written on a few threads side by side, every writers-th file
  // on each, the page (the largest) first on this one. A failure raises the first failed
  // file's error in that order, once every file is done.
  struct File {
    // The text is pointed to and not copied. The error slot is filled by the one thread that
    // writes this file.
    std::filesystem::path path;
    const std::string* text;
    std::exception_ptr error;
  };
  std::vector<File> files;
  files.push_back({dir / "report.html", &r.page, nullptr});
  for (const auto& [id, svg] : r.figures) files.push_back({dir / ("report-" + id + ".svg"), &svg, nullptr});
  constexpr std::size_t writers = 3;
  // The shares do not overlap: with 10 files the first thread takes 0, 3, 6 and 9, the second 1, 4
  // and 7, the third 2, 5 and 8. No entry needs a lock as long as the vector does not grow
  // meanwhile.
  const auto write_share = [&](std::size_t first) {
    for (std::size_t k = first; k < files.size(); k += writers) {
      try {
        write_text_file(files[k].path, *files[k].text);
        written(files[k].path);
      } catch (...) {
        // Keeps the error and goes on with the rest of the share. An exception from the callback
        // lands here as well and counts as a failure of that file.
        files[k].error = std::current_exception();
      }
    }
  };
  {
    std::vector<Started<void>> helpers;
    // No helper is started for a share that would be empty: with the page alone, this thread does
    // all the writing.
    for (std::size_t t = 1; t < writers && t < files.size(); ++t)
      helpers.push_back(start_async([&write_share, t] { write_share(t); }));
    write_share(0);
  }  // the helpers are done here
  // The page sits in slot 0 but is looked at last, so when a plot and the page both fail, the
  // plot's error is the one raised.
  for (std::size_t k = 1; k < files.size(); ++k)
    if (files[k].error) std::rethrow_exception(files[k].error);
  if (files[0].error) std::rethrow_exception(files[0].error);
  // Filled after the error checks, so a failed write leaves the caller's list empty. The names
  // come without the directory.
  if (figures)
    for (const auto& [id, svg] : r.figures) figures->push_back("report-" + id + ".svg");
  return files[0].path;
}

}  // namespace sondrel::host
