#include "host/formats/result_json.h"

#include <cmath>
#include <utility>

#include "host/formats/json_values.h"
#include "host/formats/measurement_json.h"
#include "sondrel/frame/frame.h"

namespace sondrel::host {

namespace {

// Every setting, by section and key, as the settings file names them.
nlohmann::ordered_json settings_json(const Settings& s) {
  nlohmann::ordered_json j;
  for_each_setting(s, [&](const SettingInfo& info, const std::vector<double>& v, const std::string& word) {
    if (!info.choices.empty())
      j[info.section][info.key] = word;
    else
      j[info.section][info.key] = info.is_list ? value_to_json(M<double>::row(v)) : nlohmann::ordered_json(v[0]);
  });
  return j;
}

M<double> column_of(const std::vector<double>& v) { return M<double>::col(v); }

}  // namespace

// A figure that may be undefined: null when it is not finite.
nlohmann::ordered_json figure_json(double x) { return std::isfinite(x) ? nlohmann::ordered_json(x) : nullptr; }

nlohmann::ordered_json summary_json(const Design& d, const Verification* v) {
  auto distance = [](const DistanceToTarget& t) {
    nlohmann::ordered_json j{{"before", figure_json(t.before_db)},
                             {"after", figure_json(t.after_db)},
                             {"verified", figure_json(t.verified_db)}};
    if (!std::isnan(t.seed_verified_db)) j["seed_verified"] = figure_json(t.seed_verified_db);
    return j;
  };
  nlohmann::ordered_json j = {{"left_distance_to_target_db", distance(d.left.distance)},
                              {"right_distance_to_target_db", distance(d.right.distance)}};
  if (v) {
    j["left_distance_to_target_db"]["measured"] = figure_json(v->left.distance_db);
    j["right_distance_to_target_db"]["measured"] = figure_json(v->right.distance_db);
  }
  return j;
}

nlohmann::ordered_json result_json(const Settings& s, const std::string& source, const Measurement* m, const Design& d,
                                   const Verification* v, const ExportedFiles& exports,
                                   const std::vector<std::string>& warnings) {
  const SolveCorrectionResult& r = d.solver;
  const FirFile& lfir = exports.left_fir;
  const FirFile& rfir = exports.right_fir;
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
  dj["method"] = method_name(d.method);
  dj["coefficients"] = format_name(d.coefficients);
  // What designed each shipped bank: the refined method falls back to the seed's bank for
  // a channel where it is not closer to the target.
  dj["channel_methods"] = {{"left", method_name(d.left.method)}, {"right", method_name(d.right.method)}};
  dj["channel_coefficients"] = {{"left", format_name(d.left.coefficients)},
                                {"right", format_name(d.right.coefficients)}};
  dj["LCorrection"] = value_to_json(column_of(d.left.wanted_db));
  dj["RCorrection"] = value_to_json(column_of(d.right.wanted_db));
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
                  {"report", "report.html"},
                  {"report_figures", exports.report_figures}};
  j["summary"] = summary_json(d, v);
  j["warnings"] = warnings;
  return j;
}

}  // namespace sondrel::host
