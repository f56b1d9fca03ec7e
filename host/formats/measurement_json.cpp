#include "host/formats/measurement_json.h"

#include "host/formats/json_values.h"

namespace sondrel::host {

nlohmann::ordered_json measurement_json(const Measurement& m) {
  nlohmann::ordered_json mj;
  mj["micfailure"] = m.micfailure;
  mj["alignment"] = {{"left", {{"Y", m.left_peak.value}, {"I", m.left_peak.position}}},
                     {"right", {{"Y", m.right_peak.value}, {"I", m.right_peak.position}}}};
  mj["passes"] = m.passes.size();
  nlohmann::ordered_json per_pass = nlohmann::ordered_json::array();
  for (const auto& p : m.passes)
    per_pass.push_back({{"pass", p.pass},
                        {"Lerror", value_to_json(M<double>(p.Lerror))},
                        {"Rerror", value_to_json(M<double>(p.Rerror))}});
  mj["per_pass"] = per_pass;
  mj["Lerror"] = value_to_json(M<double>(m.Lerror));
  mj["Rerror"] = value_to_json(M<double>(m.Rerror));
  return mj;
}

}  // namespace sondrel::host
