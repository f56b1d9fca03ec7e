#include "host/formats/outputs.h"

#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <system_error>

#include "host/formats/json_values.h"
#include "host/formats/measurement_json.h"
#include "host/report/report.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/output_files.h"
#include "sondrel/frame/frame.h"

namespace sondrel::host {

namespace fs = std::filesystem;

namespace {

// A fresh, empty staging directory beside `dir`.
fs::path make_staging(const fs::path& dir) {
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw OutputError("cannot create the output directory " + parent.string() + ": " + ec.message());
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path staging = parent / ("." + dir.filename().string() + ".partial-" + std::to_string(rd() % 1000000));
    if (fs::create_directory(staging, ec)) return staging;
    if (ec && ec != std::errc::file_exists)
      throw OutputError("cannot write into " + parent.string() + ": " + ec.message());
  }
  throw OutputError("cannot make a staging directory beside " + dir.string());
}

// Moves every file of `staging` into `dir` (result.json last), then removes `staging`.
void publish(const fs::path& staging, const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir)) {
    fs::rename(staging, dir, ec);
    if (!ec) return;
  }
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw OutputError("cannot create the output directory " + dir.string());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(staging)) files.push_back(e.path());
  std::stable_partition(files.begin(), files.end(), [](const fs::path& p) { return p.filename() != "result.json"; });
  for (const auto& p : files) {
    fs::rename(p, dir / p.filename(), ec);
    if (ec) throw OutputError("cannot write " + (dir / p.filename()).string() + ": " + ec.message());
  }
  fs::remove_all(staging, ec);
}

// Every setting, by section and key, as the settings file names them.
nlohmann::ordered_json settings_json(const Settings& s) {
  nlohmann::ordered_json j;
  for_each_setting(s, [&](const SettingInfo& info, const std::vector<double>& v) {
    j[info.section][info.key] = info.is_list ? value_to_json(M<double>::row(v)) : nlohmann::ordered_json(v[0]);
  });
  return j;
}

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

}  // namespace

// A figure that may be undefined: null when it is not finite.
nlohmann::ordered_json figure_json(double x) { return std::isfinite(x) ? nlohmann::ordered_json(x) : nullptr; }

nlohmann::ordered_json summary_json(const Design& d, const Verification* v) {
  auto distance = [](const DistanceToTarget& t) {
    return nlohmann::ordered_json{{"before", figure_json(t.before_db)},
                                  {"after", figure_json(t.after_db)},
                                  {"verified", figure_json(t.verified_db)}};
  };
  nlohmann::ordered_json j = {{"left_distance_to_target_db", distance(d.left.distance)},
                              {"right_distance_to_target_db", distance(d.right.distance)}};
  if (v) {
    j["left_distance_to_target_db"]["measured"] = figure_json(v->left.distance_db);
    j["right_distance_to_target_db"]["measured"] = figure_json(v->right.distance_db);
  }
  return j;
}

OutputSummary write_outputs(const fs::path& dir, const Settings& s, const std::string& source, const Measurement* m,
                            const Design& d, const std::vector<std::string>& warnings, const Verification* v) {
  const SolveCorrectionResult& r = d.solver;
  const ParallelBank& left = d.left.bank;
  const ParallelBank& right = d.right.bank;
  left.check("left");
  right.check("right");
  const int rate = static_cast<int>(d.rate.hz());
  const fs::path staging = make_staging(dir);
  try {
    OutputSummary summary;
    // The impulse responses the design used.
    write_atomically(staging / "impulse.wav", [&](const fs::path& tmp) {
      sondrel::write_wav(tmp.string(), {d.impulse_responses.left, d.impulse_responses.right}, rate);
    });
    const auto taps = static_cast<std::size_t>(s.exports.fir_taps);
    const FirFile lfir = write_fir_wav(staging, "left", left, taps);
    const FirFile rfir = write_fir_wav(staging, "right", right, taps);
    summary.left_tail_db = lfir.tail_db;
    summary.right_tail_db = rfir.tail_db;
    write_camilladsp(staging, left, right);
    write_equalizerapo(staging, lfir, rfir);
    write_bank_text(staging, left, right);

    ReportData rd = report_data(s, source, m, d, v);
    rd.warnings = warnings;
    write_report(staging, rd);

    nlohmann::ordered_json j;
    j["schema"] = result_schema;
    j["version"] = result_version;
    j["source"] = source;
    j["Fs"] = d.rate.hz();
    j["settings"] = settings_json(s);
    if (m) j["measurement"] = measurement_json(*m);
    if (v) j["verification"] = verification_json(*v);
    j["analysis"] = {{"Lxmin", d.left.window.xmin},
                     {"Lxmax", d.left.window.xmax},
                     {"Rxmin", d.right.window.xmin},
                     {"Rxmax", d.right.window.xmax},
                     {"LTF", value_to_json(column_of(d.left.measured))},
                     {"RTF", value_to_json(column_of(d.right.measured))},
                     {"ITF", value_to_json(M<double>::row(d.target))}};
    const std::pair<const char*, const M<double>*> results[] = {{"LA", &r.LA},
                                                                {"LB", &r.LB},
                                                                {"LK", &r.LK},
                                                                {"RA", &r.RA},
                                                                {"RB", &r.RB},
                                                                {"RK", &r.RK},
                                                                {"f", &r.f},
                                                                {"LGain", &r.LGain},
                                                                {"RGain", &r.RGain},
                                                                {"LResponse", &r.LResponse},
                                                                {"RResponse", &r.RResponse},
                                                                {"LTF2", &r.LTF2},
                                                                {"RTF2", &r.RTF2}};
    nlohmann::ordered_json dj;
    for (const auto& [name, value] : results) dj[name] = value_to_json(*value);
    dj["attempts"] = {{"left", d.left.attempts}, {"right", d.right.attempts}};
    auto boost = [](const ChannelBoost& b) {
      return nlohmann::ordered_json{{"lf", figure_json(b.lf_db)}, {"hf", figure_json(b.hf_db)}};
    };
    dj["boost_db"] = {{"left", boost(d.left.boost)}, {"right", boost(d.right.boost)}};
    dj["redesigns"] = {{"left", d.left.redesigns}, {"right", d.right.redesigns}};
    j["design"] = dj;
    j["exports"] = {{"fir",
                     {{"left", lfir.path.filename().string()},
                      {"right", rfir.path.filename().string()},
                      {"taps", lfir.taps},
                      {"faded_taps", lfir.fade},
                      {"left_tail_db", figure_json(lfir.tail_db)},
                      {"right_tail_db", figure_json(rfir.tail_db)}}},
                    {"camilladsp", "camilladsp.yml"},
                    {"equalizerapo", "equalizerapo.txt"},
                    {"bank", "bank.txt"},
                    {"report", "report.html"}};
    j["summary"] = summary_json(d, v);
    j["warnings"] = warnings;
    write_text_file(staging / "result.json", j.dump(1) + "\n");
    publish(staging, dir);
    return summary;
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw;
  }
}

}  // namespace sondrel::host
