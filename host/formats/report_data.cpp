#include "host/formats/report_data.h"

#include <cmath>

#include "sondrel/frame/frame.h"

namespace sondrel::host {

namespace {

M<double> column_of(const std::vector<double>& v) { return M<double>::col(v); }

M<double> impulse_matrix(const ImpulseResponses& ir) {
  M<double> m(static_cast<index_t>(ir.left.size()), 2);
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
  double offset = 0;
  int n = 0;
  for (std::size_t k = 0; k < measured_db.size() && static_cast<index_t>(k) < predicted_db.numel(); ++k) {
    const double p = predicted_db(static_cast<index_t>(k + 1));
    if (f[k] < band.low().hz || f[k] > band.high().hz || !std::isfinite(p) || !std::isfinite(measured_db[k])) continue;
    offset += p - measured_db[k];
    ++n;
  }
  offset = n > 0 ? offset / n : 0;
  M<double> out = M<double>::col(measured_db);
  for (index_t k = 1; k <= out.numel(); ++k) out(k) += offset;
  return out;
}

}  // namespace

ReportData report_data(const Settings& s, const std::string& source, const Measurement* m, const Design& d,
                       const Verification* v) {
  ReportData r;
  r.source = source;
  r.Fs = d.rate.hz();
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
    M<double> le(1, static_cast<index_t>(m->passes.size())), re = le;
    for (std::size_t k = 0; k < m->passes.size(); ++k) {
      le(static_cast<index_t>(k + 1)) = m->passes[k].Lerror;
      re(static_cast<index_t>(k + 1)) = m->passes[k].Rerror;
    }
    r.Lerror = le;
    r.Rerror = re;
    r.passes = static_cast<int>(m->passes.size());
    r.notes.push_back({"Measured at", "Volume " + number_text(m->volume) + ", GolayLength " +
                                          std::to_string(m->golay_length) + " (" +
                                          sprintf("%.0f", m->golay_length / d.rate.hz() * 1000) + " ms period)"});
    r.left_snr_db = m->left_snr_db;
    r.right_snr_db = m->right_snr_db;
    r.notes.push_back({"Alignment, left", sprintf("peak at sample %.0f, %s", m->left_peak.position,
                                                  m->left_peak.value < 0 ? "inverted" : "positive")});
    r.notes.push_back({"Alignment, right", sprintf("peak at sample %.0f, %s", m->right_peak.position,
                                                   m->right_peak.value < 0 ? "inverted" : "positive")});
  }
  if (v) {
    r.left_measured_distance = v->left.distance_db;
    r.right_measured_distance = v->right.distance_db;
    r.LMeasuredCorrected = at_predicted_level(v->left.measured_db, d.solver.LResponse, d.frequencies_hz, s.design.band);
    r.RMeasuredCorrected =
        at_predicted_level(v->right.measured_db, d.solver.RResponse, d.frequencies_hz, s.design.band);
  }
  r.notes.push_back({"Design attempts (left, right)", sprintf("%d, %d", d.left.attempts, d.right.attempts)});
  r.notes.push_back(
      {"Redesigns to keep the boost limits (left, right)", sprintf("%d, %d", d.left.redesigns, d.right.redesigns)});
  r.notes.push_back({"Largest boost, level gain out (left, right)",
                     sprintf("%.2f dB, %.2f dB up to %.0f Hz; %.2f dB, %.2f dB above", d.left.boost.lf_db,
                             d.right.boost.lf_db, s.design.TransitionF.hz, d.left.boost.hf_db, d.right.boost.hf_db)});
  for (const auto& n : d.notes) r.notes.push_back({"Design", n});
  return r;
}

}  // namespace sondrel::host
