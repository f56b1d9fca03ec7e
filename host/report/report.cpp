#include "host/report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "host/report/svgplot.h"
#include "sondrel/calibration/output_files.h"
#include "sondrel/frame/arith.h"

namespace sondrel::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Colours of the two channels, each with a lighter partner for the curve it is compared with.
constexpr const char* left_colour = "#1f5fa8";
constexpr const char* left_light = "#8fb8e8";
constexpr const char* right_colour = "#c0392b";
constexpr const char* right_light = "#f0a59c";
constexpr const char* target_colour = "#222222";

std::string text(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string given(const char* format, double v, const char* unit = "") {
  return std::isfinite(v) ? text(format, v) + unit : "not given";
}

void check_curve(const M<double>& c, const char* name) {
  if (c.isempty()) return;
  if (!c.is_vector() || c.numel() != report_bins || c.is_complex())
    throw std::runtime_error(std::string("the report's ") + name + " is " + c.shape() +
                             (c.is_complex() ? " complex" : "") + "; a curve needs 4096 real values");
}

std::vector<double> values(const M<double>& m) {
  std::vector<double> v(static_cast<std::size_t>(m.numel()));
  for (index_t k = 1; k <= m.numel(); ++k) v[static_cast<std::size_t>(k - 1)] = m.z(k).real();
  return v;
}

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

bool has_bank(const std::optional<ParallelBank>& b) { return b && (!b->sections().empty() || b->direct() != 0); }

// The designed filter's response on the grid without its level gain, dB.
std::vector<double> designed_db(const ParallelBank& bank, const char* side) {
  bank.check(side);
  const std::vector<std::complex<double>> H = bank.response(grid(bank.rate().hz()));
  const double g = bank.gain() != 0 ? std::fabs(bank.gain()) : 1.0;
  std::vector<double> out(H.size());
  for (std::size_t k = 0; k < H.size(); ++k) out[k] = 20 * std::log10(std::abs(H[k]) / g);
  return out;
}

void validate(const ReportData& d) {
  if (!(std::isfinite(d.Fs) && d.Fs > 0))
    throw std::runtime_error("the report's sampling rate Fs must be a positive number of hertz (got " +
                             exact_number(d.Fs) + ")");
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
  if (!d.ImpulseResponse.isempty() && (d.ImpulseResponse.cols() != 2 || d.ImpulseResponse.is_complex()))
    throw std::runtime_error("the report's ImpulseResponse is " + d.ImpulseResponse.shape() +
                             "; it needs two real columns (left, right)");
  for (const auto* e : {&d.Lerror, &d.Rerror})
    if (!e->isempty() && (!e->is_vector() || e->is_complex()))
      throw std::runtime_error(std::string("the report's ") + (e == &d.Lerror ? "Lerror" : "Rerror") + " is " +
                               e->shape() + "; it needs one real value per pass");
}

// ---- plots ----------------------------------------------------------------------------

Axis frequency_axis(double Fs) {
  Axis a;
  a.lo = 20;
  a.hi = std::min(20000.0, Fs / 2);
  a.log = true;
  a.label = "frequency (Hz)";
  return a;
}

void shade_outside_band(Plot& p, const ReportData& d) {
  if (!(std::isfinite(d.LFLimit) && std::isfinite(d.HFLimit))) return;
  if (d.LFLimit > p.x.lo) p.bands.push_back({p.x.lo, d.LFLimit, "#e9e9e9", "outside the corrected band"});
  if (d.HFLimit < p.x.hi)
    p.bands.push_back({d.HFLimit, p.x.hi, "#e9e9e9", p.bands.empty() ? "outside the corrected band" : ""});
}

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

std::string section(const std::string& title, const std::string& body, const std::string& caption) {
  return "<section>\n<h2>" + html_escape(title) + "</h2>\n" + body + "<p class=\"caption\">" + caption +
         "</p>\n</section>\n";
}

constexpr const char* smoothing_text =
    "1/3-octave moving average: each bin is the mean of the bins from 2<sup>&minus;1/6</sup> to "
    "2<sup>1/6</sup> times its frequency";

std::string magnitude_plots(const ReportData& d, const std::vector<double>& f) {
  std::string out;
  const bool target = !d.ITF.isempty();
  const std::vector<double> target_db = target ? in_db(values(d.ITF)) : std::vector<double>{};

  {  // measured
    Plot p;
    p.x = frequency_axis(d.Fs);
    p.y.label = "level (dB)";
    if (!d.LTF2.isempty()) p.series.push_back(curve("left, measured", f, values(d.LTF2), left_colour, 2));
    if (!d.RTF2.isempty()) p.series.push_back(curve("right, measured", f, values(d.RTF2), right_colour, 2));
    if (target) p.series.push_back(curve("target", f, target_db, target_colour, 2, "7 5"));
    shade_outside_band(p, d);
    out += section("Measured responses and the target", render_svg(p, 70, "measured"),
                   std::string("Magnitude of the gated impulse responses, level-normalised (each divided by its "
                               "1/f-weighted mean over the corrected band, then scaled by the other channel's level "
                               "gain), with a ") +
                       smoothing_text + ". The target is the dashed curve.");
  }

  const std::pair<M<double>, M<double>> wanted{d.LCorrection, d.RCorrection};
  struct Side {
    const char* name;
    const char* Name;
    const M<double>* wanted;
    const std::optional<ParallelBank>* bank;
    const char* colour;
    const char* light;
  };
  const Side sides[2] = {{"left", "Left", &wanted.first, &d.left, left_colour, left_light},
                         {"right", "Right", &wanted.second, &d.right, right_colour, right_light}};
  for (const Side& s : sides) {
    Plot p;
    p.x = frequency_axis(d.Fs);
    p.y.label = "gain (dB)";
    if (!s.wanted->isempty())
      p.series.push_back(curve(std::string(s.name) + ", wanted", f, values(*s.wanted), s.light, 4.5));
    std::string gain_note;
    if (has_bank(*s.bank)) {
      p.series.push_back(
          curve(std::string(s.name) + ", designed filter", f, designed_db(**s.bank, s.name), s.colour, 1.8));
      gain_note = " The designed filter is drawn without its level gain of " +
                  text("%.3g", 20 * std::log10(std::fabs((*s.bank)->gain()))) + " dB (" +
                  std::to_string((*s.bank)->sections().size()) +
                  ((*s.bank)->sections().size() == 1 ? " parallel section)." : " parallel sections).");
    }
    std::string limit_note;
    if (std::isfinite(d.TransitionF) && std::isfinite(d.MaxBoostLF) && std::isfinite(d.MaxBoostHF)) {
      // The boost limits as a step at the transition, which the designed filter keeps to
      // within 0.5 dB.
      const double t = std::clamp(d.TransitionF, p.x.lo, p.x.hi);
      p.series.push_back(curve("boost limit", {p.x.lo, t, t, p.x.hi},
                               {d.MaxBoostLF, d.MaxBoostLF, d.MaxBoostHF, d.MaxBoostHF}, "#c0392b", 1.5, "4 3"));
      limit_note = " The dashed red line is the boost limit (" + text("%.3g", d.MaxBoostLF) + " dB up to " +
                   text("%.0f", d.TransitionF) + " Hz, " + text("%.3g", d.MaxBoostHF) +
                   " dB above), which the designed filter and its FIR keep to within 0.5 dB.";
    }
    shade_outside_band(p, d);
    out += section(std::string(s.Name) + " correction: wanted and designed",
                   render_svg(p, 0, std::string(s.name) + "-correction"),
                   "The wanted correction is the target over the level-normalised measurement, 0 dB outside the "
                   "corrected band and held to the boost limits; the designed filter is the response of the bank of "
                   "second-order sections that the engine runs." +
                       gain_note + limit_note);
  }

  {  // corrected
    Plot p;
    p.x = frequency_axis(d.Fs);
    p.y.label = "level (dB)";
    if (!d.LTF2.isempty()) p.series.push_back(curve("left, uncorrected", f, values(d.LTF2), left_light, 1.2));
    if (!d.RTF2.isempty()) p.series.push_back(curve("right, uncorrected", f, values(d.RTF2), right_light, 1.2));
    if (!d.LResponse.isempty())
      p.series.push_back(curve("left, predicted", f, values(d.LResponse), left_colour, 1.2, "3 2"));
    if (!d.RResponse.isempty())
      p.series.push_back(curve("right, predicted", f, values(d.RResponse), right_colour, 1.2, "3 2"));
    if (!d.LVerified.isempty()) p.series.push_back(curve("left, verified", f, values(d.LVerified), left_colour, 2));
    if (!d.RVerified.isempty()) p.series.push_back(curve("right, verified", f, values(d.RVerified), right_colour, 2));
    const bool measured = !d.LMeasuredCorrected.isempty() || !d.RMeasuredCorrected.isempty();
    if (!d.LMeasuredCorrected.isempty())
      p.series.push_back(curve("left, measured corrected", f, values(d.LMeasuredCorrected), left_light, 1.6, "1 2"));
    if (!d.RMeasuredCorrected.isempty())
      p.series.push_back(curve("right, measured corrected", f, values(d.RMeasuredCorrected), right_light, 1.6, "1 2"));
    if (target) p.series.push_back(curve("target", f, target_db, target_colour, 2, "7 5"));
    shade_outside_band(p, d);
    out += section("Corrected responses: verified, predicted and measured", render_svg(p, 70, "corrected"),
                   std::string("Verified (solid): the impulse response run through its channel's bank, level gain "
                               "included, and analysed again by the same rules as the measurement. Predicted "
                               "(dashed): the measurement multiplied by the bank's response, as the correction "
                               "solver predicts it. The uncorrected measurements in light colours for comparison.") +
                       (measured ? " Dotted: the corrected responses as the verification measurement found them "
                                   "(the banks in the playback path), shifted to the predicted level in the band."
                                 : ""));
  }
  return out;
}

// The analysis window of the transfer function over samples 1..n: 0 before xmin, 1 up to
// xmin+35, then the falling half of a symmetric 2*xmax-point Hann window, 0 after it.
std::vector<double> analysis_window(index_t n, index_t xmin, index_t xmax) {
  std::vector<double> w(static_cast<std::size_t>(n), 0.0);
  for (index_t k = xmin; k <= std::min(n, xmin + 35); ++k) w[static_cast<std::size_t>(k - 1)] = 1;
  for (index_t j = 1; j <= xmax; ++j) {
    const index_t k = xmin + 35 + j;
    if (k > n) break;
    const double m = static_cast<double>(xmax + j);  // position in the 2*xmax-point window
    w[static_cast<std::size_t>(k - 1)] = 0.5 * (1 - std::cos(2 * pi * m / (2 * static_cast<double>(xmax) + 1)));
  }
  return w;
}

std::string impulse_plots(const ReportData& d) {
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
      if (std::isfinite(h[static_cast<std::size_t>(k - 1)]))
        peak = std::fmax(peak, std::fabs(h[static_cast<std::size_t>(k - 1)]));
      t[static_cast<std::size_t>(k - 1)] = 1000.0 * static_cast<double>(k - 1) / d.Fs;
    }
    if (peak > 0)
      for (double& v : h) v /= peak;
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
      const index_t xmin = static_cast<index_t>(s.xmin), xmax = static_cast<index_t>(s.xmax);
      const index_t end = xmin + 35 + xmax;
      const double span = static_cast<double>(35 + xmax);
      const double first = std::max(1.0, static_cast<double>(xmin) - 0.3 * span - 20);
      const double last = std::min(static_cast<double>(n), static_cast<double>(end) + 0.3 * span + 20);
      p.x.lo = 1000.0 * (first - 1) / d.Fs;
      p.x.hi = 1000.0 * (last - 1) / d.Fs;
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
      if (std::isfinite(d.MaxTime) && d.MaxTime > 0)
        caption += " Below " + text("%.0f", 1.8 / (0.22 * d.MaxTime)) +
                   " Hz each frequency bin is taken from a longer gate of about 8.2 periods.";
    } else {
      p.x.lo = 0;
      p.x.hi = t.back();
      p.series.push_back(curve(std::string(s.name) + " impulse response", t, h, s.colour, 1.2));
      caption = "No analysis window was given for this channel.";
    }
    out += section(std::string(s.Name) + " impulse response and analysis window",
                   render_svg(p, 0, std::string(s.name) + "-impulse"), caption);
  }
  return out;
}

double last_finite(const M<double>& e) {
  for (index_t k = e.numel(); k >= 1; --k)
    if (std::isfinite(e(k))) return e(k);
  return nan;
}

std::string error_plot(const ReportData& d) {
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
  p.x.hi = std::max(2.0, passes) + 0.5;
  for (const auto& [e, label, colour] :
       {std::tuple<const M<double>*, const char*, const char*>{&d.Lerror, "left", left_colour},
        {&d.Rerror, "right", right_colour}}) {
    if (e->isempty()) continue;
    std::vector<double> x, y;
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
  return section("Measurement error per pass", render_svg(p, 0, "error"),
                 "After each pass, 1.96 times the spread of the passes' low-frequency spectra in dB over the square "
                 "root of the number of passes; the first pass has no estimate. The measurement stops when either "
                 "channel reaches the goal or the pass limit is reached.");
}

// Every warning of the run, first on the page: a result that may be wrong says so.
std::string warnings_block(const ReportData& d) {
  if (d.warnings.empty()) return "";
  std::string out = "<div class=\"warnings\" role=\"alert\">\n<h2>Warnings</h2>\n<ul>\n";
  for (const auto& w : d.warnings) out += "<li>" + html_escape(w) + "</li>\n";
  return out + "</ul>\n</div>\n";
}

std::string summary(const ReportData& d) {
  struct Row {
    std::string name, left, right;  // right empty: one value for both
  };
  std::vector<Row> rows;
  if (!d.source.empty()) rows.push_back({"measured", html_escape(d.source), ""});
  rows.push_back({"sampling rate", text("%.0f", d.Fs) + " Hz", ""});
  const int passes = d.passes >= 0 ? d.passes : static_cast<int>(std::max(d.Lerror.numel(), d.Rerror.numel()));
  if (passes > 0 || !d.Lerror.isempty()) rows.push_back({"passes", std::to_string(passes), ""});
  if (!d.Lerror.isempty() || !d.Rerror.isempty()) {
    rows.push_back({"measurement error", given("%.3f", last_finite(d.Lerror), " dB"),
                    given("%.3f", last_finite(d.Rerror), " dB")});
    rows.push_back({"error goal", given("%.3f", d.MaxdBerror, " dB"), ""});
  }
  auto gain = [](const std::optional<ParallelBank>& b) {
    if (!b) return std::string("none");
    return text("%.6f", b->gain()) + " (" + text("%.3g", 20 * std::log10(std::fabs(b->gain()))) + " dB)";
  };
  auto count = [](const std::optional<ParallelBank>& b) { return b ? std::to_string(b->sections().size()) : "0"; };
  auto direct = [](const std::optional<ParallelBank>& b) { return b ? exact_number(b->direct()) : "none"; };
  if (has_bank(d.left) || has_bank(d.right)) {
    rows.push_back({"level gain", gain(d.left), gain(d.right)});
    rows.push_back({"sections", count(d.left), count(d.right)});
    rows.push_back({"direct term K", direct(d.left), direct(d.right)});
  }
  rows.push_back({"corrected band", given("%.0f", d.LFLimit, " Hz") + " to " + given("%.0f", d.HFLimit, " Hz"), ""});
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
  auto optional_db = [&](const std::optional<double>& v) {
    return v ? text("%.2f", *v) + " dB" : std::string("not available");
  };
  if (d.left_measured_distance || d.right_measured_distance)
    rows.push_back({"distance from the target&rsquo;s shape, measured with the correction in place (verification)",
                    optional_db(d.left_measured_distance), optional_db(d.right_measured_distance)});
  if (d.left_snr_db || d.right_snr_db)
    rows.push_back({"signal-to-noise ratio (averaged response&rsquo;s peak against the RMS before its first arrival)",
                    optional_db(d.left_snr_db), optional_db(d.right_snr_db)});
  rows.push_back({"smoothing", smoothing_text, ""});
  for (const auto& [k, v] : d.notes) rows.push_back({html_escape(k), html_escape(v), ""});

  std::string t = "<table class=\"summary\">\n<tr><th></th><th>left</th><th>right</th></tr>\n";
  for (const Row& r : rows) {
    t += "<tr><th scope=\"row\">" + r.name + "</th>";
    if (r.right.empty())
      t += "<td colspan=\"2\">" + r.left + "</td>";
    else
      t += "<td>" + r.left + "</td><td>" + r.right + "</td>";
    t += "</tr>\n";
  }
  return t + "</table>\n";
}

constexpr const char* style =
    R"(body{font-family:"DejaVu Sans","Liberation Sans",Arial,Helvetica,sans-serif;color:#222;background:#fff;margin:0 auto;max-width:1180px;padding:16px 24px;line-height:1.4}
h1{font-size:26px;margin:8px 0 4px}h2{font-size:19px;margin:28px 0 6px;border-bottom:1px solid #ccc;padding-bottom:3px}
p.lead{color:#555;margin:0 0 14px}p.caption{font-size:13px;color:#444;margin:4px 0 0}p.none{color:#666;font-style:italic}
table.summary{border-collapse:collapse;font-size:14px}table.summary th,table.summary td{border:1px solid #ccc;padding:4px 10px;text-align:left;vertical-align:top}
table.summary th[scope=row]{font-weight:normal;color:#444;background:#f6f6f6;max-width:420px}
svg.plot{display:block;width:100%;height:auto;margin-top:4px}
div.warnings{border:2px solid #c0392b;background:#fdf0ee;padding:4px 14px;margin:10px 0}div.warnings h2{border:none;margin:6px 0;color:#a02a1e}
)";

}  // namespace

std::string render_report(const ReportData& d) {
  validate(d);
  const std::vector<double> f = grid(d.Fs);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + html_escape(d.title) + "</title>\n<style>\n" + style + "</style>\n</head>\n<body>\n";
  page += "<h1>" + html_escape(d.title) + "</h1>\n";
  page += "<p class=\"lead\">Loudspeaker correction of both channels at " + text("%.0f", d.Fs) +
          " Hz: what was measured, what the filters aim for, and what they are predicted to give.</p>\n";
  page += warnings_block(d);
  page += summary(d);
  page += magnitude_plots(d, f);
  page += impulse_plots(d);
  page += error_plot(d);
  page += "</body>\n</html>\n";
  return page;
}

std::filesystem::path write_report(const std::filesystem::path& dir, const ReportData& data) {
  const std::string page = render_report(data);
  prepare_directory(dir);
  const std::filesystem::path path = dir / "report.html";
  write_text_file(path, page);
  return path;
}

}  // namespace sondrel::host
