#include "host/formats/result_json.h"

#include <cmath>
#include <utility>

#include "host/formats/measurement_json.h"

namespace sondrel::host {

namespace {

// One setting's value: a word, a list (as a row matrix) or a number.
struct SettingValue {
  std::string key, word;
  std::vector<double> values;
  bool is_word = false, is_list = false;
};

// Every setting, by section and key, as the settings file names them; a section's keys in
// the order of the first setting of each, a key given twice keeping its first place and
// its last value.
void write_settings(JsonWriter& w, const Settings& s) {
  std::vector<std::pair<std::string, std::vector<SettingValue>>> sections;
  for_each_setting(s, [&](const SettingInfo& info, const std::vector<double>& v, const std::string& word) {
    auto section = sections.begin();
    while (section != sections.end() && section->first != info.section) ++section;
    if (section == sections.end()) section = sections.insert(sections.end(), {info.section, {}});
    auto entry = section->second.begin();
    while (entry != section->second.end() && entry->key != info.key) ++entry;
    if (entry == section->second.end()) entry = section->second.insert(section->second.end(), {info.key, "", {}});
    entry->is_word = !info.choices.empty();
    entry->is_list = info.is_list;
    entry->word = word;
    entry->values = v;
  });
  if (sections.empty()) {  // as the document library writes an object never filled
    w.null();
    return;
  }
  w.begin_object();
  for (const auto& [name, entries] : sections) {
    w.key(name);
    w.begin_object();
    for (const SettingValue& e : entries) {
      w.key(e.key);
      if (e.is_word)
        w.value(e.word);
      else if (e.is_list)
        w.row(e.values);
      else
        w.value(e.values[0]);
    }
    w.end_object();
  }
  w.end_object();
}

void write_distance(JsonWriter& w, const DistanceToTarget& t, const double* measured) {
  w.begin_object();
  w.member("before", t.before_db);
  w.member("after", t.after_db);
  w.member("verified", t.verified_db);
  if (!std::isnan(t.seed_verified_db)) w.member("seed_verified", t.seed_verified_db);
  if (measured) w.member("measured", *measured);
  w.end_object();
}

void write_summary(JsonWriter& w, const Design& d, const Verification* v) {
  w.begin_object();
  w.key("left_distance_to_target_db");
  write_distance(w, d.left.distance, v ? &v->left.distance_db : nullptr);
  w.key("right_distance_to_target_db");
  write_distance(w, d.right.distance, v ? &v->right.distance_db : nullptr);
  w.end_object();
}

template <typename T>
void left_and_right(JsonWriter& w, std::string_view name, const T& left, const T& right) {
  w.key(name);
  w.begin_object();
  w.member("left", left);
  w.member("right", right);
  w.end_object();
}

void write_analysis(JsonWriter& w, const Design& d) {
  w.begin_object();
  w.member("Lxmin", d.left.window.xmin);
  w.member("Lxmax", d.left.window.xmax);
  w.member("Rxmin", d.right.window.xmin);
  w.member("Rxmax", d.right.window.xmax);
  w.key("LTF");
  w.column(d.left.measured);
  w.key("RTF");
  w.column(d.right.measured);
  w.key("ITF");
  w.row(d.target);
  w.end_object();
}

void write_design(JsonWriter& w, const Design& d) {
  const SolveCorrectionResult& r = d.solver;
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
  w.begin_object();
  for (const auto& [name, value] : results) {
    w.key(name);
    w.matrix(*value);
  }
  left_and_right(w, "attempts", d.left.attempts, d.right.attempts);
  w.key("boost_db");
  w.begin_object();
  for (const auto& [side, b] :
       {std::pair<const char*, const ChannelBoost*>{"left", &d.left.boost}, {"right", &d.right.boost}}) {
    w.key(side);
    w.begin_object();
    w.member("lf", b->lf_db);
    w.member("hf", b->hf_db);
    w.end_object();
  }
  w.end_object();
  left_and_right(w, "redesigns", d.left.redesigns, d.right.redesigns);
  w.member("method", method_name(d.method));
  w.member("coefficients", format_name(d.coefficients));
  // What designed each shipped bank: the refined method falls back to the seed's bank for
  // a channel where it is not closer to the target.
  left_and_right(w, "channel_methods", method_name(d.left.method), method_name(d.right.method));
  left_and_right(w, "channel_coefficients", format_name(d.left.coefficients), format_name(d.right.coefficients));
  w.key("LCorrection");
  w.column(d.left.wanted_db);
  w.key("RCorrection");
  w.column(d.right.wanted_db);
  w.end_object();
}

void write_exports(JsonWriter& w, const ExportedFiles& exports) {
  const FirFile& lfir = exports.left_fir;
  const FirFile& rfir = exports.right_fir;
  w.begin_object();
  w.key("fir");
  w.begin_object();
  w.member("left", lfir.path.filename().string());
  w.member("right", rfir.path.filename().string());
  w.member("taps", lfir.taps);
  w.member("faded_taps", lfir.fade);
  w.member("left_tail_db", lfir.tail_db);
  w.member("right_tail_db", rfir.tail_db);
  w.end_object();
  w.member("camilladsp", "camilladsp.yml");
  w.member("equalizerapo", "equalizerapo.txt");
  w.member("bank", "bank.txt");
  w.member("report", "report.html");
  w.key("report_figures");
  w.strings(exports.report_figures);
  w.end_object();
}

}  // namespace

void begin_result_json(JsonWriter& w, const Settings& s, const std::string& source, const Measurement* m,
                       const Design& d, const Verification* v) {
  w.begin_object();
  w.member("schema", result_schema);
  w.member("version", result_version);
  w.member("source", source);
  w.member("Fs", d.rate.hz());
  w.key("settings");
  write_settings(w, s);
  if (m) {
    w.key("measurement");
    write_measurement(w, *m);
  }
  if (v) {
    w.key("verification");
    write_verification(w, *v);
  }
  w.key("analysis");
  write_analysis(w, d);
  w.key("design");
  write_design(w, d);
}

void end_result_json(JsonWriter& w, const Design& d, const Verification* v, const ExportedFiles& exports,
                     const std::vector<std::string>& warnings) {
  w.key("exports");
  write_exports(w, exports);
  w.key("summary");
  write_summary(w, d, v);
  w.key("warnings");
  w.strings(warnings);
  w.end_object();
}

std::string result_json_text(const Settings& s, const std::string& source, const Measurement* m, const Design& d,
                             const Verification* v, const ExportedFiles& exports,
                             const std::vector<std::string>& warnings) {
  std::string text;
  JsonWriter w(text, 1);
  begin_result_json(w, s, source, m, d, v);
  end_result_json(w, d, v, exports, warnings);
  text.push_back('\n');
  return text;
}

}  // namespace sondrel::host
