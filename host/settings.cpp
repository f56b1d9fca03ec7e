/*
 * Reads, checks and lists the settings from one table, in which each entry ties a section and key
 * to a member of Settings, its range and its description. Values from a file and from a single
 * assignment pass through the same `assign`, which checks each value on its own and then
 * overwrites the member, so the later call wins. Relations between settings are tested in
 * `validate`, which therefore belongs after the last change. Bad input is reported by throwing
 * std::invalid_argument.
 */
#include "host/settings.h"

#include <toml++/toml.h>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <variant>

namespace sondrel::host {

namespace {

using Scalar = double Settings::*;
using List = std::vector<double> Settings::*;

// The alternative held by `field` decides whether a setting takes a number or a list. As a pointer
// to member it names no object, so one table serves for reading and writing any Settings.
struct Descriptor {
  const char* section;
  const char* key;
  std::variant<Scalar, List> field;
  double lo, hi;  // allowed range of every value
  bool integer;   // whole numbers only
  const char* doc;
};

constexpr double inf = 1e300;

// Keep the entries of a section together: the example file starts a new header whenever the
// section changes, and TOML refuses a table defined twice. Keys must also be unique across
// sections, since a bare key finds the first match. The order here is the order of the listings.
const Descriptor descriptors[] = {
    {"measurement", "Fs", &Settings::Fs, 44100, 48000, true, "sampling rate in Hz: 44100 or 48000"},
    {"measurement", "pad", &Settings::pad, 0, 4096, true, "silent samples before and after each test signal"},
    {"measurement", "B", &Settings::B, -inf, inf, false, "shaping filter numerator, ascending powers of z^-1"},
    {"measurement", "A", &Settings::A, -inf, inf, false, "shaping filter denominator"},
    {"measurement", "invB", &Settings::invB, -inf, inf, false, "numerator of the shaping filter's inverse"},
    {"measurement", "invA", &Settings::invA, -inf, inf, false, "denominator of the shaping filter's inverse"},
    {"measurement", "Volume", &Settings::Volume, 1e-6, 1, false, "playback level factor (0, 1]"},
    {"measurement", "ScaleFactor", &Settings::ScaleFactor, 1e-6, 1, false,
     "amplitude factor of the played signals (0, 1]"},
    {"measurement", "MaxdBerror", &Settings::MaxdBerror, 0, 100, false, "error goal of the measurement in dB"},
    {"measurement", "MaxSamples", &Settings::MaxSamples, 1, 1000, true, "largest number of measurement passes"},
    {"measurement", "ListeningLength", &Settings::ListeningLength, 1, 48000 * 60, true,
     "samples recorded by the microphone check"},
    {"measurement", "ExpectedNoise", &Settings::ExpectedNoise, 0, 1, false,
     "peak (full scale 1) below which the microphone counts as silent"},
    {"analysis", "MaxTime", &Settings::MaxTime, 1e-4, 0.17, false, "base window time of the transfer function in s"},
    {"analysis", "CornerF", &Settings::CornerF, 1, 1000, false, "corner frequency of the target's bass roll-off in Hz"},
    {"analysis", "IdealF", &Settings::IdealF, 0, 1e6, false,
     "user curve breakpoints in Hz, increasing, spanning 0..Fs/2"},
    {"analysis", "IdealA", &Settings::IdealA, -60, 60, false, "user curve levels at the breakpoints in dB"},
    {"design", "TransitionF", &Settings::TransitionF, 1, 24000, false, "frequency separating the boost limits in Hz"},
    {"design", "MaxBoostLF", &Settings::MaxBoostLF, 0, 40, false, "largest boost up to TransitionF in dB"},
    {"design", "MaxBoostHF", &Settings::MaxBoostHF, 0, 40, false, "largest boost above TransitionF in dB"},
    {"design", "FilterOrder", &Settings::FilterOrder, 2, 64, true,
     "order of each channel's filter (FilterOrder/2 sections)"},
    {"design", "minbiquadvalue", &Settings::minbiquadvalue, -16, 0, false, "smallest quantised coefficient"},
    {"design", "maxbiquadvalue", &Settings::maxbiquadvalue, 0, 16, false, "largest quantised coefficient"},
    {"design", "AveFreq", &Settings::AveFreq, 0, 24000, false,
     "both channels share one averaged measurement below, Hz"},
    {"design", "LFLimit", &Settings::LFLimit, 1, 24000, false, "lower edge of the corrected band in Hz"},
    {"design", "HFLimit", &Settings::HFLimit, 1, 24000, false, "upper edge of the corrected band in Hz"},
    {"export", "fir_taps", &Settings::fir_taps, 256, 1 << 22, true, "length of the FIR exports"},
};

// Accepts "AveFreq" as well as "design.AveFreq", matching case exactly. The result points into the
// static table, or is null for an unknown key.
const Descriptor* find(const std::string& key) {
  for (const auto& d : descriptors)
    if (key == d.key || key == std::string(d.section) + "." + d.key) return &d;
  return nullptr;
}

std::string known_keys() {
  std::string s;
  for (const auto& d : descriptors) s += (s.empty() ? "" : ", ") + std::string(d.key);
  return s;
}

// The shortest text that reads back as the same double.
std::string number_text(double v) {
  // to_chars writes no terminating zero, so the string's end comes from `r.ptr`. The output does
  // not depend on the locale, which keeps the decimal point valid in TOML.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void check_value(const Descriptor& d, double v, const std::string& where) {
  // This test has to come first: TOML can spell nan and inf, and a NaN would pass the range test
  // below because both comparisons are false for it.
  if (!std::isfinite(v)) throw std::invalid_argument(where + ": '" + d.key + "' must be a finite number");
  if (d.integer && v != std::floor(v))
    throw std::invalid_argument(where + ": '" + d.key + "' must be a whole number, not " + number_text(v));
  if (v < d.lo || v > d.hi)
    throw std::invalid_argument(where + ": '" + d.key + "' must lie in [" + number_text(d.lo) + ", " +
                                number_text(d.hi) + "], not " + number_text(v));
}

double number_of(const toml::node& n, const Descriptor& d, const std::string& where) {
  // A TOML integer converts here too, so `pad = 256` and `pad = 256.0` give the same value.
  if (auto v = n.value<double>()) return *v;
  throw std::invalid_argument(where + ": '" + d.key + "' must be a number");
}

void assign(const Descriptor& d, const toml::node& n, Settings& s, const std::string& where) {
  if (std::holds_alternative<Scalar>(d.field)) {
    if (n.is_array()) throw std::invalid_argument(where + ": '" + d.key + "' must be a number, not a list");
    double v = number_of(n, d, where);
    check_value(d, v, where);
    s.*std::get<Scalar>(d.field) = v;
    return;
  }
  const toml::array* arr = n.as_array();
  if (!arr) throw std::invalid_argument(where + ": '" + d.key + "' must be a list of numbers");
  if (arr->empty()) throw std::invalid_argument(where + ": '" + d.key + "' must not be empty");
  // The values are gathered here first, so a bad element anywhere in the list leaves the setting
  // as it was.
  std::vector<double> values;
  for (const auto& e : *arr) {
    double v = number_of(e, d, where);
    check_value(d, v, where);
    values.push_back(v);
  }
  s.*std::get<List>(d.field) = values;
}

}  // namespace

// Settings are assigned one at a time while the tables are walked, so an error part way leaves
// those already read in `s`. A caller that catches the exception should not go on with that object
// as if it were unchanged.
void load_settings_file(const std::string& path, Settings& s) {
  toml::table doc;
  try {
    doc = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    std::ostringstream o;
    o << "settings file " << path << ": " << e.description() << " (line " << e.source().begin.line << ")";
    throw std::invalid_argument(o.str());
  }
  const std::string where = "settings file " + path;
  for (const auto& [section, node] : doc) {
    const toml::table* t = node.as_table();
    if (!t)
      throw std::invalid_argument(where + ": '" + std::string(section.str()) + "' must be a section such as [design]");
    for (const auto& [key, value] : *t) {
      // The lookup uses the qualified name, so a known key under the wrong section, such as Fs
      // under [design], is refused as unknown.
      const std::string full = std::string(section.str()) + "." + std::string(key.str());
      const Descriptor* d = find(full);
      if (!d) throw std::invalid_argument(where + ": unknown key '" + full + "' (known: " + known_keys() + ")");
      assign(*d, value, s, where);
    }
  }
}

void apply_setting(const std::string& assignment, Settings& s) {
  // The split is at the first '=' and nothing is trimmed: "pad=100" works, while "pad =100" looks
  // up a key ending in a space and is refused.
  const auto eq = assignment.find('=');
  if (eq == std::string::npos) throw std::invalid_argument("--set " + assignment + ": expected KEY=VALUE");
  const std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  const Descriptor* d = find(key);
  if (!d) throw std::invalid_argument("--set: unknown key '" + key + "' (known: " + known_keys() + ")");
  toml::table t;
  try {
    // Wrapping the value in a one-line TOML document gives it the same syntax as in a file: "A=[1,
    // -0.4]" is parsed as "v = [1, -0.4]". An empty value is a parse error, so after a successful
    // parse "v" exists.
    t = toml::parse("v = " + value);
  } catch (const toml::parse_error&) {
    throw std::invalid_argument("--set " + key + ": '" + value + "' is not a number or a list of numbers");
  }
  assign(*d, *t.get("v"), s, "--set");
}

void validate(const Settings& s, bool measuring) {
  // Throws, so each check may rely on those before it: the size test guards the later front() and
  // back().
  auto fail = [](const std::string& text) { throw std::invalid_argument("settings: " + text); };
  if (measuring && s.Fs != 44100 && s.Fs != 48000) fail("'Fs' must be 44100 or 48000");
  if (s.IdealF.size() != s.IdealA.size()) fail("'IdealF' and 'IdealA' must have the same number of values");
  if (s.IdealF.size() < 2) fail("'IdealF' needs at least two breakpoints");
  for (std::size_t k = 1; k < s.IdealF.size(); ++k)
    if (!(s.IdealF[k] > s.IdealF[k - 1])) fail("'IdealF' must be strictly increasing");
  // At Fs = 48000 the last breakpoint must be at least 24000 Hz; the default of 96000 covers rates
  // up to 192 kHz.
  if (s.IdealF.front() > 0 || s.IdealF.back() < s.Fs / 2)
    fail("'IdealF' must span 0 to Fs/2 (" + number_text(s.Fs / 2) + " Hz)");
  if (s.CornerF >= s.Fs / 2) fail("'CornerF' must lie below Fs/2");
  if (!(s.LFLimit < s.HFLimit)) fail("'LFLimit' must lie below 'HFLimit'");
  if (s.HFLimit >= s.Fs / 2) fail("'HFLimit' must lie below Fs/2");
  if (s.A.empty() || s.A[0] == 0 || s.invA.empty() || s.invA[0] == 0)
    fail("the first coefficient of 'A' and 'invA' must be non-zero");
  // Stricter than the table's own bound of 4096: a pad of 2048 gives exactly 8192 and passes, 2049
  // gives 8194 and fails.
  if (s.pad * 2 + 4096 > 8192) fail("'pad' leaves no room for the recording");
}

// A scalar is handed over in a temporary vector that ends with the call, so a visitor must copy
// what it wants to keep. The flag is what tells a scalar from a list that happens to hold one
// value, such as the default `A`.
void for_each_setting(
    const Settings& s,
    const std::function<void(const std::string&, const std::string&, const std::vector<double>&, bool)>& visit) {
  for (const auto& d : descriptors) {
    if (std::holds_alternative<Scalar>(d.field))
      visit(d.section, d.key, {s.*std::get<Scalar>(d.field)}, false);
    else
      visit(d.section, d.key, s.*std::get<List>(d.field), true);
  }
}

std::vector<SettingInfo> setting_list() {
  std::vector<SettingInfo> out;
  for (const auto& d : descriptors) out.push_back({d.section, d.key, d.doc});
  return out;
}

std::string example_settings() {
  // A default-constructed object supplies the values, so the example follows the initialisers in
  // the struct without a second copy to maintain.
  const Settings defaults;
  std::ostringstream o;
  o << "# Sondrel settings: every key is optional; these are the defaults.\n"
       "# Use with: sondrel calibrate --settings FILE (flags --set KEY=VALUE override it).\n";
  std::string section;
  for (const auto& d : descriptors) {
    if (section != d.section) {
      section = d.section;
      o << "\n[" << section << "]\n";
    }
    o << "# " << d.doc << "\n" << d.key << " = ";
    if (std::holds_alternative<Scalar>(d.field)) {
      o << number_text(defaults.*std::get<Scalar>(d.field)) << "\n";
    } else {
      o << "[";
      const auto& v = defaults.*std::get<List>(d.field);
      for (std::size_t k = 0; k < v.size(); ++k) o << (k ? ", " : "") << number_text(v[k]);
      o << "]\n";
    }
  }
  return o.str();
}

}  // namespace sondrel::host
