#include "host/formats/measurement_json.h"

#include <cmath>

#include "host/formats/json_values.h"

namespace sondrel::host {

namespace {

nlohmann::ordered_json passes_json(const std::vector<MeasurementPass>& passes) {
  nlohmann::ordered_json per_pass = nlohmann::ordered_json::array();
  for (const auto& p : passes)
    per_pass.push_back({{"pass", p.pass},
                        {"Lerror", value_to_json(M<double>(p.Lerror))},
                        {"Rerror", value_to_json(M<double>(p.Rerror))}});
  return per_pass;
}

}  // namespace

nlohmann::ordered_json number_json(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  return v;
}

nlohmann::ordered_json measurement_json(const Measurement& m) {
  nlohmann::ordered_json mj;
  mj["micfailure"] = m.micfailure;
  mj["noise"] = {{"peak", m.noise_peak}, {"rms", m.noise_rms}};
  mj["alignment"] = {{"left", {{"Y", m.left_peak.value}, {"I", m.left_peak.position}}},
                     {"right", {{"Y", m.right_peak.value}, {"I", m.right_peak.position}}}};
  mj["peak_above_noise_db"] = {{"left", number_json(m.left_peak_db)}, {"right", number_json(m.right_peak_db)}};
  mj["GolayLength"] = m.golay_length;
  mj["Volume"] = m.volume;
  mj["passes"] = m.passes.size();
  mj["per_pass"] = passes_json(m.passes);
  mj["Lerror"] = value_to_json(M<double>(m.Lerror));
  mj["Rerror"] = value_to_json(M<double>(m.Rerror));
  mj["snr_db"] = {{"left", number_json(m.left_snr_db)}, {"right", number_json(m.right_snr_db)}};
  mj["clipped"] = {{"passes", m.clipped_passes}, {"samples", m.clipped_samples}};
  return mj;
}

nlohmann::ordered_json verification_json(const Verification& v) {
  nlohmann::ordered_json j;
  j["passes"] = v.passes.size();
  j["per_pass"] = passes_json(v.passes);
  j["Lerror"] = value_to_json(M<double>(v.Lerror));
  j["Rerror"] = value_to_json(M<double>(v.Rerror));
  j["playback_scale"] = {{"left", v.left.playback_scale}, {"right", v.right.playback_scale}};
  j["distance_to_target_db"] = {{"left", number_json(v.left.distance_db)}, {"right", number_json(v.right.distance_db)}};
  j["LMeasuredCorrected"] = value_to_json(M<double>::col(v.left.measured_db));
  j["RMeasuredCorrected"] = value_to_json(M<double>::col(v.right.measured_db));
  return j;
}

}  // namespace sondrel::host
