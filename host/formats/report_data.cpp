/*
 * Gathers a calibration's settings, design and optional measurements into the one ReportData that
 * the report is drawn from. The public function copies most values straight across, while the
 * helpers above it reshape vectors into matrices, shift measured curves for comparison, format
 * settings and word the doubts. Nothing is kept between calls, and the inputs are only read. The
 * optional inputs are pointers: where one is null, the fields it would fill keep the values
 * ReportData starts with.
 */
#include "host/formats/report_data.h"

#include <cmath>
#include <cstdio>

#include "host/invocation.h"

#include "sondrel/frame/frame.h"

namespace sondrel::host {

namespace {

M<double> column_of(const std::vector<double>& v) { return M<double>::col(v); }

// One row per sample, left in column 1 and right in column 2. The loop runs over the left length
// and reads the right at the same index, so the right response must be at least as long.
M<double> impulse_matrix(const ImpulseResponses& ir) {
  M<double> m(static_cast<index_t>(ir.left.size()), 2);
  // Vectors count from 0 and M from 1, hence the k + 1 here and in the loops below.
  for (std::size_t k = 0; k < ir.left.size(); ++k) {
    m(static_cast<index_t>(k + 1), 1) = ir.left[k];
    m(static_cast<index_t>(k + 1), 2) = ir.right[k];
  }
  return m;
}

// A measured corrected curve shifted to the predicted curve's mean level over the band,
// so that the two compare in shape.
M<double> at_predicted_level(const std::vector<double>& measured_db, const M<double>& predicted_db,
                             const std::vector<double>& f, const Band& band) {
  // The shift is the mean of predicted minus measured over the usable points. With predicted -3
  // and -5 dB and measured -13 and -13 dB, the differences 10 and 8 average to 9, and the measured
  // points become -4 and -4 dB.
  double offset = 0;
  int n = 0;
  for (std::size_t k = 0; k < measured_db.size() && static_cast<index_t>(k) < predicted_db.numel(); ++k) {
    const double p = predicted_db(static_cast<index_t>(k + 1));
    // A single NaN or infinity in the sum would spoil the shift for the whole curve, so such
    // points are left out along with those outside the band. `f` must cover each index compared.
    if (f[k] < band.low().hz || f[k] > band.high().hz || !std::isfinite(p) || !std::isfinite(measured_db[k])) continue;
    offset += p - measured_db[k];
    ++n;
  }
  // With no usable point the shift is 0 and the curve comes back at its measured level.
  offset = n > 0 ? offset / n : 0;
  M<double> out = M<double>::col(measured_db);
  // The shift goes to the whole curve, including points outside the band and points the mean
  // skipped; a non-finite point stays non-finite.
  for (index_t k = 1; k <= out.numel(); ++k) out(k) += offset;
  return out;
}

// A single number stands bare, while a list keeps its brackets even with one entry: 20 gives "20",
// the list {20} gives "[20]" and {20, 20000} gives "[20, 20000]". Settings not marked as integers
// are rounded to six significant digits.
std::string setting_value(const SettingInfo& info, const std::vector<double>& v) {
  auto one = [&](double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, info.integer ? "%.0f" : "%.6g", x);
    return std::string(buf);
  };
  if (!info.is_list && v.size() == 1) return one(v[0]);
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k ? ", " : "") + one(v[k]);
  return out + "]";
}

// The figures cannot be trusted: the measurement's own warning thresholds (a clipped
// recording, an SNR below 40 dB, loudspeakers more than 20 dB apart) and a correction
// that shipped without sections or could not be verified.
constexpr double doubtful_snr_db = 40;
constexpr double doubtful_level_difference_db = 20;

// Each doubt is a full sentence. The measurement's doubts come first and are skipped when `m` is
// null; the design's are checked in either case.
std::vector<std::string> doubts_of(const Measurement* m, const Design& d) {
  std::vector<std::string> out;
  if (m) {
    if (m->clipped_passes > 0)
      out.push_back("The recording clipped in " + std::to_string(m->clipped_passes) +
                    (m->clipped_passes == 1 ? " pass" : " passes") +
                    ": the measured responses are distorted, and so is every curve drawn from them.");
    // The negated comparison also catches NaN, which compares false with everything. A ratio of
    // +Inf passes, and a NaN or -Inf one is reported as "unknown".
    for (const auto& [name, snr] : {std::pair<const char*, double>{"left", m->left_snr_db}, {"right", m->right_snr_db}})
      if (!(snr >= doubtful_snr_db))
        out.push_back(std::string("The ") + name + " channel's signal-to-noise ratio is " +
                      (std::isfinite(snr) ? sprintf("%.1f dB", snr) : std::string("unknown")) +
                      " (40 dB or more is needed): its response is mostly noise or was not measured.");
    // Positive when the left is louder, so the right is then named as the quiet one: peaks of -10
    // and -35 dB differ by 25 and give "right". A NaN difference raises no doubt here.
    const double diff = m->left_peak_db - m->right_peak_db;
    if (std::fabs(diff) > doubtful_level_difference_db)
      out.push_back(std::string("The ") + (diff > 0 ? "right" : "left") + " loudspeaker is " +
                    sprintf("%.0f", std::fabs(diff)) +
                    " dB quieter than the other at the microphone: it may be dead, disconnected or muted.");
  }
  for (const auto& [name, c] : {std::pair<const char*, const ChannelDesign*>{"left", &d.left}, {"right", &d.right}}) {
    if (c->pass_through)
      out.push_back(std::string("The ") + name + " channel shipped without a correction (a pass-through filter).");
    // Tested before the comparison below, which would be false for NaN and let an unverified
    // channel go unmentioned. This is separate from the pass-through test, so one channel can
    // raise both doubts.
    if (!std::isfinite(c->distance.verified_db))
      out.push_back(std::string("The ") + name +
                    " channel's corrected response could not be analysed: its result "
                    "is not verified.");
    else if (c->distance.verified_db > c->distance.before_db)
      out.push_back(std::string("The ") + name + " correction takes the response farther from the target (" +
                    sprintf("%.2f dB before, %.2f dB verified", c->distance.before_db, c->distance.verified_db) + ").");
  }
  return out;
}

}  // namespace

ReportData report_data(const Settings& s, const std::string& source, const Measurement* m, const Design& d,
                       const Verification* v) {
  ReportData r;
  r.source = source;
  r.Fs = d.rate.hz();
  // The target is laid out as a row, the measured responses as columns.
  r.ITF = M<double>::row(d.target);
  r.LTF = column_of(d.left.measured);
  r.RTF = column_of(d.right.measured);
  r.LTF2 = d.solver.LTF2;
  r.RTF2 = d.solver.RTF2;
  r.LResponse = d.solver.LResponse;
  r.RResponse = d.solver.RResponse;
  r.LCorrection = column_of(d.left.wanted_db);
  r.RCorrection = column_of(d.right.wanted_db);
  r.left = d.left.bank;
  r.right = d.right.bank;
  r.ImpulseResponse = impulse_matrix(d.impulse_responses);
  r.Lxmin = d.left.window.xmin;
  r.Lxmax = d.left.window.xmax;
  r.Rxmin = d.right.window.xmin;
  r.Rxmax = d.right.window.xmax;
  r.MaxTime = s.analysis.MaxTime.s;
  r.LFLimit = s.design.band.low().hz;
  r.HFLimit = s.design.band.high().hz;
  r.AveFreq = s.design.AveFreq.hz;
  r.TransitionF = s.design.TransitionF.hz;
  r.MaxBoostLF = s.design.MaxBoostLF.db;
  r.MaxBoostHF = s.design.MaxBoostHF.db;
  r.LVerified = column_of(d.left.verified_db);
  r.RVerified = column_of(d.right.verified_db);
  r.left_distance = d.left.distance;
  r.right_distance = d.right.distance;
  if (m) {
    r.MaxdBerror = s.measurement.MaxdBerror.db;
    // One row with a column per pass; `re` starts as a copy of `le` only to get the same size, and
    // the loop overwrites both.
    M<double> le(1, static_cast<index_t>(m->passes.size())), re = le;
    for (std::size_t k = 0; k < m->passes.size(); ++k) {
      le(static_cast<index_t>(k + 1)) = m->passes[k].Lerror;
      re(static_cast<index_t>(k + 1)) = m->passes[k].Rerror;
    }
    r.Lerror = le;
    r.Rerror = re;
    r.passes = static_cast<int>(m->passes.size());
    // The period is the length over the sample rate: 65536 samples at 48000 Hz show as 1365 ms.
    r.notes.push_back({"Measured at", "Volume " + number_text(m->volume) + ", GolayLength " +
                                          std::to_string(m->golay_length) + " (" +
                                          sprintf("%.0f", m->golay_length / d.rate.hz() * 1000) + " ms period)"});
    r.left_snr_db = m->left_snr_db;
    r.right_snr_db = m->right_snr_db;
    r.left_peak_sample = m->left_peak.position;
    r.right_peak_sample = m->right_peak.position;
    // The polarity is read from the sign of the peak sample, so a response whose peak points
    // downwards counts as inverted.
    r.left_inverted = m->left_peak.value < 0;
    r.right_inverted = m->right_peak.value < 0;
  }
  if (v) {
    r.left_measured_distance = v->left.distance_db;
    r.right_measured_distance = v->right.distance_db;
    // Only the drawn curves are shifted to the predicted level; the distances above are passed on
    // as the verification found them.
    r.LMeasuredCorrected = at_predicted_level(v->left.measured_db, d.solver.LResponse, d.frequencies_hz, s.design.band);
    r.RMeasuredCorrected =
        at_predicted_level(v->right.measured_db, d.solver.RResponse, d.frequencies_hz, s.design.band);
  }
  r.notes.push_back({"Design attempts (left, right)", sprintf("%d, %d", d.left.attempts, d.right.attempts)});
  r.notes.push_back(
      {"Redesigns to keep the boost limits (left, right)", sprintf("%d, %d", d.left.redesigns, d.right.redesigns)});
  // The arguments follow the text: left and right below the transition, the transition frequency,
  // then left and right above it.
  r.notes.push_back({"Largest boost, level gain out (left, right)",
                     sprintf("%.2f dB, %.2f dB up to %.0f Hz; %.2f dB, %.2f dB above", d.left.boost.lf_db,
                             d.right.boost.lf_db, s.design.TransitionF.hz, d.left.boost.hf_db, d.right.boost.hf_db)});
  {
    // Which method designed each channel's bank, and what the greedy design alone gives.
    auto shipped = [](const ChannelDesign& c) {
      // The coefficient format is named only for a bank that the seed method did not design.
      return std::string(method_name(c.method)) +
             (c.method == DesignMethod::seed ? "" : std::string(" (") + format_name(c.coefficients) + ")");
    };
    std::string text = "left " + shipped(d.left) + ", right " + shipped(d.right);
    // The seed's own figures are added only when another method was asked for, since otherwise
    // they would compare the seed with itself. A non-finite figure reads "undefined".
    if (d.method != DesignMethod::seed) {
      auto seed = [](double x) { return std::isfinite(x) ? sprintf("%.2f dB", x) : std::string("undefined"); };
      text += "; the seed design alone: left " + seed(d.left.distance.seed_verified_db) + ", right " +
              seed(d.right.distance.seed_verified_db) + " verified";
    }
    // The label gives the method asked for and the text the one each channel shipped with; these
    // can differ, as a channel may fall back to the seed's bank.
    r.notes.push_back({"Design method (" + std::string(method_name(d.method)) + " asked for)", text});
  }
  for (const auto& n : d.notes) r.notes.push_back({"Design", n});
  r.left_redesigns = d.left.redesigns;
  r.right_redesigns = d.right.redesigns;
  r.left_pass_through = d.left.pass_through;
  r.right_pass_through = d.right.pass_through;
  r.version = sondrel_version();
  r.date_utc = invocation_time_utc();
  r.command_line = invocation_command_line();
  // Only the analysis and design settings are listed, in the order they are visited. A setting
  // with a word shows that word, and the others their formatted numbers.
  for_each_setting(s, [&](const SettingInfo& info, const std::vector<double>& values, const std::string& word) {
    if (info.section == "analysis" || info.section == "design")
      r.settings.push_back(
          {info.section + "." + info.key, word.empty() ? setting_value(info, values) : word, info.doc});
  });
  r.doubts = doubts_of(m, d);
  return r;
}

}  // namespace sondrel::host
