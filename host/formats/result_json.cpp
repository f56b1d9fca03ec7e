#include "host/formats/result_json.h"

#include <cmath>
#include <functional>
#include <future>
#include <utility>

#include "host/formats/measurement_json.h"
#include "sondrel/frame/started_thread.h"

namespace sondrel::host {

namespace {

// The large values (the curves of 4096 numbers), written on a few threads of their own
// as soon as the document is begun, and put in their places as the document reaches them.
class Bulk {
 public:
  explicit Bulk(const std::function<void()>& put_in) : put_in_(put_in) {}

  static constexpr index_t large = 256;  // numbers worth writing apart
  static constexpr std::size_t threads = 4;

  // Registers a value that stands inside `depth` open containers; start() writes them all.
  void column(const std::vector<double>& v, std::size_t depth) {
    if (static_cast<index_t>(v.size()) >= large) add(&v, v.size(), depth, [&v](JsonWriter& w) { w.column(v); });
  }
  void matrix(const M<double>& x, std::size_t depth) {
    if (x.numel() >= large)
      add(&x, static_cast<std::size_t>(x.numel()) * (x.is_complex() ? 2 : 1), depth,
          [&x](JsonWriter& w) { w.matrix(x); });
  }
  void row(const std::vector<double>& v, std::size_t depth) {
    if (static_cast<index_t>(v.size()) >= large) add(&v, v.size(), depth, [&v](JsonWriter& w) { w.row(v); });
  }

  // Writes the registered values, every threads-th one on each thread.
  void start() {
    for (std::size_t t = 0; t < threads && t < items_.size(); ++t)
      workers_.push_back(start_async([this, t] {
        for (std::size_t k = t; k < items_.size(); k += threads) {
          Item& item = items_[k];
          try {
            std::string text;
            text.reserve(item.size_hint);  // no copies while it grows
            JsonWriter w(text, 1, JsonWriter::Digits::document, item.depth);
            item.write(w);
            item.text.set_value(std::move(text));
          } catch (...) {
            item.text.set_exception(std::current_exception());
          }
        }
      }));
  }

  // The value's text where it was written apart for this place, else written here now.
  void write_column(JsonWriter& w, const std::vector<double>& v) {
    if (!take(w, &v)) w.column(v);
  }
  void write_matrix(JsonWriter& w, const M<double>& x) {
    if (!take(w, &x)) w.matrix(x);
  }
  void write_row(JsonWriter& w, const std::vector<double>& v) {
    if (!take(w, &v)) w.row(v);
  }

 private:
  struct Item {
    const void* key;
    std::size_t depth;
    std::size_t size_hint;  // bytes the text will about take
    std::function<void(JsonWriter&)> write;
    std::promise<std::string> text;
    std::future<std::string> taken;
  };
  const std::function<void()>& put_in_;
  std::vector<Item> items_;
  std::vector<Started<void>> workers_;  // waited for by their destructors, before items_ goes

  void add(const void* key, std::size_t numbers, std::size_t depth, std::function<void(JsonWriter&)> write) {
    // A number on its own line in its row's brackets, indented: about 30 bytes at most.
    Item item{key, depth, 32 * numbers + 64, std::move(write), {}, {}};
    item.taken = item.text.get_future();
    items_.push_back(std::move(item));
  }
  bool take(JsonWriter& w, const void* key) {
    for (Item& item : items_)
      if (item.key == key && item.taken.valid() && item.depth == w.depth() && !workers_.empty()) {
        w.raw(item.taken.get());
        if (put_in_) put_in_();
        return true;
      }
    return false;
  }
};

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

void write_analysis(JsonWriter& w, const Design& d, Bulk& bulk) {
  w.begin_object();
  w.member("Lxmin", d.left.window.xmin);
  w.member("Lxmax", d.left.window.xmax);
  w.member("Rxmin", d.right.window.xmin);
  w.member("Rxmax", d.right.window.xmax);
  w.key("LTF");
  bulk.write_column(w, d.left.measured);
  w.key("RTF");
  bulk.write_column(w, d.right.measured);
  w.key("ITF");
  bulk.write_row(w, d.target);
  w.end_object();
}

// The solver-form results in the order the document gives them.
std::vector<std::pair<const char*, const M<double>*>> solver_results(const SolveCorrectionResult& r) {
  return {{"LA", &r.LA},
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
}

void write_design(JsonWriter& w, const Design& d, Bulk& bulk) {
  w.begin_object();
  for (const auto& [name, value] : solver_results(d.solver)) {
    w.key(name);
    bulk.write_matrix(w, *value);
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
  bulk.write_column(w, d.left.wanted_db);
  w.key("RCorrection");
  bulk.write_column(w, d.right.wanted_db);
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
                       const Design& d, const Verification* v, const std::function<void()>& put_in) {
  // The curves, each inside the top-level object and its section's.
  const std::size_t depth = w.depth() + 2;
  Bulk bulk(put_in);
  if (v) {
    bulk.column(v->left.measured_db, depth);
    bulk.column(v->right.measured_db, depth);
  }
  bulk.column(d.left.measured, depth);
  bulk.column(d.right.measured, depth);
  bulk.row(d.target, depth);
  for (const auto& [name, value] : solver_results(d.solver)) bulk.matrix(*value, depth);
  bulk.column(d.left.wanted_db, depth);
  bulk.column(d.right.wanted_db, depth);
  bulk.start();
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
    write_verification(w, *v, [&](JsonWriter& into, const std::vector<double>& c) { bulk.write_column(into, c); });
  }
  w.key("analysis");
  write_analysis(w, d, bulk);
  w.key("design");
  write_design(w, d, bulk);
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
