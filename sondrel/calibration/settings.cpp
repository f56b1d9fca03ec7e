/*
 * Holds the calibration settings in two forms, the typed Settings and the flat FlatSettings, and
 * moves values between them. A table of descriptors ties each key to a member of the flat form, so
 * parsing, checking, listing and the example file all walk the same rows. A SettingsBuilder starts
 * from a flattened Settings and takes values from a TOML file, KEY=VALUE text or direct calls,
 * checking each value alone as it is stored. Rules that join several settings are checked at build
 * time, just before the flat form is turned back into Settings, so related keys can be set in any
 * order.
 */
#include "sondrel/calibration/settings.h"

#include "sondrel/calibration/detail/toml_reader.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "sondrel/calibration/detail/file_kind.h"
#include "sondrel/calibration/detail/flat_settings.h"
#include "sondrel/frame/linalg.h"
#include "sondrel/frame/matrix.h"

namespace sondrel {

namespace detail {

namespace {

using Scalar = double FlatSettings::*;
using List = std::vector<double> FlatSettings::*;
using Word = std::string FlatSettings::*;

constexpr double inf = 1e300;

// Marked noreturn so that callers may continue as if the condition held, without a return after
// the call.
[[noreturn]] void refuse(const std::string& text) { throw SettingsError(text); }

}  // namespace

// The one source of every setting's key, range and documentation. FilterOrder stops at 64
// (32 sections per channel): more sections buy nothing audible in a room's correction,
// while every section costs fits, design time and fixed-point precision in the parallel
// form. The routine behind it accepts up to 200 for scripts.
const std::vector<Descriptor>& descriptors() {
  // For a list setting the bounds and the whole-number flag apply to each element. Word settings
  // carry 0, 0 because check_word goes by text_choices instead. Row order matters: check_flat
  // reports the first row that fails, and example_settings writes the rows as they come. The table
  // is built once and then stays in place, so pointers to its rows remain valid.
  static const std::vector<Descriptor> table = {
      {"measurement", "Fs", &FlatSettings::Fs, 44100, 48000, true, "sampling rate in Hz: 44100 or 48000"},
      {"measurement", "pad", &FlatSettings::pad, 0, 4096, true, "silent samples before and after each test signal"},
      {"measurement", "GolayLength", &FlatSettings::GolayLength, 4096, 32768, true,
       "samples of each Golay sequence: 4096, 8192, 16384 or 32768 (longer for reverberant rooms)"},
      {"measurement", "B", &FlatSettings::B, -inf, inf, false, "shaping filter numerator, ascending powers of z^-1"},
      {"measurement", "A", &FlatSettings::A, -inf, inf, false, "shaping filter denominator"},
      {"measurement", "invB", &FlatSettings::invB, -inf, inf, false, "numerator of the shaping filter's inverse"},
      {"measurement", "invA", &FlatSettings::invA, -inf, inf, false, "denominator of the shaping filter's inverse"},
      {"measurement", "Volume", &FlatSettings::Volume, 1e-6, 1, false, "playback level factor (0, 1]"},
      {"measurement", "ScaleFactor", &FlatSettings::ScaleFactor, 1e-6, 1, false,
       "amplitude factor of the played signals (0, 1]"},
      {"measurement", "MaxdBerror", &FlatSettings::MaxdBerror, 0, 100, false, "error goal of the measurement in dB"},
      {"measurement", "MaxSamples", &FlatSettings::MaxSamples, 1, 1000, true, "largest number of measurement passes"},
      {"measurement", "ListeningLength", &FlatSettings::ListeningLength, 1, 48000 * 60, true,
       "samples recorded by the microphone check"},
      {"measurement", "ExpectedNoise", &FlatSettings::ExpectedNoise, 0, 1, false,
       "peak (full scale 1) below which the microphone counts as silent"},
      {"analysis", "MaxTime", &FlatSettings::MaxTime, 1e-4, 0.17, false,
       "base window time of the transfer function in s"},
      {"analysis", "CornerF", &FlatSettings::CornerF, 1, 1000, false,
       "corner frequency of the target's bass roll-off in Hz"},
      {"analysis", "IdealF", &FlatSettings::IdealF, 0, 1e6, false,
       "user curve breakpoints in Hz, increasing, spanning 0..Fs/2"},
      {"analysis", "IdealA", &FlatSettings::IdealA, -60, 60, false, "user curve levels at the breakpoints in dB"},
      {"design", "TransitionF", &FlatSettings::TransitionF, 1, 24000, false,
       "frequency separating the boost limits in Hz"},
      {"design", "MaxBoostLF", &FlatSettings::MaxBoostLF, 0, 40, false, "largest boost up to TransitionF in dB"},
      {"design", "MaxBoostHF", &FlatSettings::MaxBoostHF, 0, 40, false, "largest boost above TransitionF in dB"},
      {"design", "FilterOrder", &FlatSettings::FilterOrder, 2, 64, true,
       "order of each channel's filter (FilterOrder/2 sections)"},
      {"design", "minbiquadvalue", &FlatSettings::minbiquadvalue, -16, 0, false, "smallest quantised coefficient"},
      {"design", "maxbiquadvalue", &FlatSettings::maxbiquadvalue, 0, 16, false, "largest quantised coefficient"},
      {"design", "AveFreq", &FlatSettings::AveFreq, 0, 24000, false,
       "both channels share one averaged measurement below, Hz"},
      {"design", "LFLimit", &FlatSettings::LFLimit, 1, 24000, false, "lower edge of the corrected band in Hz"},
      {"design", "HFLimit", &FlatSettings::HFLimit, 1, 24000, false, "upper edge of the corrected band in Hz"},
      {"design", "method", &FlatSettings::method, 0, 0, false,
       "\"seed\": the greedy section-by-section design; \"refined\": all sections fitted together from it"},
      {"design", "coefficients", &FlatSettings::coefficients, 0, 0, false,
       "the refined design's coefficients: \"fixed\" (the 2^-14 grid of bank.txt) or \"float\""},
      {"export", "fir_taps", &FlatSettings::fir_taps, 256, 1 << 22, true, "length of the FIR exports"},
  };
  return table;
}

// Accepts the bare key or the qualified one, "FilterOrder" or "design.FilterOrder", with exact
// case. The first match wins, so a bare key has to be unique across all sections, not just within
// its own. Returns null for an unknown key, and the callers turn that into their own error.
const Descriptor* find_descriptor(std::string_view key) {
  for (const auto& d : descriptors())
    if (key == d.key || key == std::string(d.section) + "." + d.key) return &d;
  return nullptr;
}

// Checks nothing, so it also serves for a Settings that validate has yet to judge.
FlatSettings flatten(const Settings& s) {
  const auto& m = s.measurement;
  const auto& a = s.analysis;
  const auto& d = s.design;
  // The initialisers are positional and must follow the member order of FlatSettings, which is not
  // the table's order: fir_taps comes before the two words here. Two neighbouring doubles swapped
  // would still compile and silently exchange their settings.
  return FlatSettings{m.Fs.hz(),
                      static_cast<double>(m.pad),
                      static_cast<double>(m.GolayLength),
                      m.B,
                      m.A,
                      m.invB,
                      m.invA,
                      m.Volume,
                      m.ScaleFactor,
                      m.MaxdBerror.db,
                      static_cast<double>(m.MaxSamples),
                      static_cast<double>(m.ListeningLength),
                      m.ExpectedNoise,
                      a.MaxTime.s,
                      a.CornerF.hz,
                      a.IdealF,
                      a.IdealA,
                      d.TransitionF.hz,
                      d.MaxBoostLF.db,
                      d.MaxBoostHF.db,
                      static_cast<double>(d.FilterOrder),
                      d.coefficients.min,
                      d.coefficients.max,
                      d.AveFreq.hz,
                      d.band.low().hz,
                      d.band.high().hz,
                      static_cast<double>(s.exports.fir_taps),
                      method_name(d.method),
                      format_name(d.coefficient_format)};
}

// The reverse of flatten. Expects values that check_flat has accepted: the casts to int would cut
// off a fraction, and the word comparisons below have no error branch.
Settings typed(const FlatSettings& f) {
  // Starts from the defaults, so a setting added to the table but not copied here would pass every
  // check and still come out with its default value.
  Settings s;
  auto& m = s.measurement;
  m.Fs = SampleRate{f.Fs};
  m.pad = static_cast<int>(f.pad);
  m.GolayLength = static_cast<int>(f.GolayLength);
  m.B = f.B;
  m.A = f.A;
  m.invB = f.invB;
  m.invA = f.invA;
  m.Volume = f.Volume;
  m.ScaleFactor = f.ScaleFactor;
  m.MaxdBerror = Decibels{f.MaxdBerror};
  m.MaxSamples = static_cast<int>(f.MaxSamples);
  m.ListeningLength = static_cast<int>(f.ListeningLength);
  m.ExpectedNoise = f.ExpectedNoise;
  auto& a = s.analysis;
  a.MaxTime = Seconds{f.MaxTime};
  a.CornerF = Hertz{f.CornerF};
  a.IdealF = f.IdealF;
  a.IdealA = f.IdealA;
  auto& d = s.design;
  d.TransitionF = Hertz{f.TransitionF};
  d.MaxBoostLF = Decibels{f.MaxBoostLF};
  d.MaxBoostHF = Decibels{f.MaxBoostHF};
  d.FilterOrder = static_cast<int>(f.FilterOrder);
  d.coefficients = {f.minbiquadvalue, f.maxbiquadvalue};
  d.AveFreq = Hertz{f.AveFreq};
  d.band = Band{Hertz{f.LFLimit}, Hertz{f.HFLimit}};
  s.exports.fir_taps = static_cast<int>(f.fir_taps);
  // Any word other than "refined" gives seed, and any other than "float" gives fixed; check_word
  // has refused unknown words before this point.
  d.method = f.method == "refined" ? DesignMethod::refined : DesignMethod::seed;
  d.coefficient_format = f.coefficients == "float" ? CoefficientFormat::floating : CoefficientFormat::fixed;
  return s;
}

// An empty result means that the setting has no list of permitted values and its range alone
// decides. The comparison is with the bare key, without a section.
const std::vector<double>& allowed_values(std::string_view key) {
  static const std::vector<double> none;
  // Powers of two for the transforms; 32768 holds 0.67 s at 48 kHz, beyond any living room.
  static const std::vector<double> golay_lengths = {4096, 8192, 16384, 32768};
  return key == "GolayLength" ? golay_lengths : none;
}

// These words must agree with method_name and format_name, which write them, and with the
// comparisons in typed, which read them back.
const std::vector<std::string>& text_choices(std::string_view key) {
  static const std::vector<std::string> none, methods = {"seed", "refined"}, formats = {"fixed", "float"};
  return key == "method" ? methods : key == "coefficients" ? formats : none;
}

// Joins the quoted words for an error message: two words give "seed" or "refined", while three
// would give a comma after the first and " or " before the last.
std::string choices_text(std::string_view key) {
  const std::vector<std::string>& words = text_choices(key);
  std::string list;
  for (std::size_t k = 0; k < words.size(); ++k)
    list += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + ("\"" + words[k] + "\"");
  return list;
}

// The match is exact, so "Refined" or a word with a space around it is refused.
void check_word(const Descriptor& d, const std::string& word, const std::string& where) {
  const std::vector<std::string>& words = text_choices(d.key);
  if (std::find(words.begin(), words.end(), word) == words.end())
    refuse(where + ": '" + d.key + "' must be " + choices_text(d.key) + ", not \"" + word + "\"");
}

// Judges one number by its own row only; check_flat adds the rules between settings. `where` opens
// the message and tells the user whether a file, --set or a direct call supplied the value.
void check_value(const Descriptor& d, double v, const std::string& where) {
  // Has to come first: both range comparisons below are false for NaN, which would otherwise pass
  // for a setting that need not be whole.
  if (!std::isfinite(v)) refuse(where + ": '" + d.key + "' must be a finite number");
  if (d.integer && v != std::floor(v))
    refuse(where + ": '" + d.key + "' must be a whole number, not " + number_text(v));
  if (v < d.lo || v > d.hi)
    refuse(where + ": '" + d.key + "' must lie in [" + number_text(d.lo) + ", " + number_text(d.hi) + "], not " +
           number_text(v));
  const std::vector<double>& allowed = allowed_values(d.key);
  // Narrows the range further: a GolayLength of 5000 is whole and lies in [4096, 32768], yet is
  // refused here because it is not one of the four lengths.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), v) == allowed.end()) {
    std::string list;
    for (std::size_t k = 0; k < allowed.size(); ++k)
      list += (k == 0 ? "" : k + 1 == allowed.size() ? " or " : ", ") + number_text(allowed[k]);
    refuse(where + ": '" + d.key + "' must be " + list + ", not " + number_text(v));
  }
}

namespace {

// A filter denominator must have every root inside the unit circle, or the shaped test
// signals (A) or the recordings' inverse shaping (invA) grow without bound.
template <typename Fail>
void check_stable(const std::vector<double>& a, const char* key, const Fail& fail) {
  // A single coefficient has no roots to test. A zero first coefficient is refused by check_flat,
  // with its own message, before it calls this.
  if (a.size() < 2 || a[0] == 0) return;
  const M<double> r = roots(M<double>::col(a));
  // Roots are numbered from 1. The condition is written as not-below-1 so that a NaN radius fails
  // too. For example {1, -0.5} has its root at 0.5 and passes, while {1, -2} has it at 2 and is
  // refused.
  for (index_t k = 1; k <= r.numel(); ++k)
    if (!(std::abs(r.z(k)) < 1))
      fail(std::string("'") + key + "' must be a stable denominator: its roots must lie inside the unit circle, but " +
           "one lies at radius " + number_text(std::abs(r.z(k))));
}

}  // namespace

// The single gate for a whole set of settings, used by validate and both build functions. Throws
// at the first problem. The order is needed: the table loop first makes sure that values are
// finite and lists non-empty, and the rules after it index and compare those values freely.
void check_flat(const FlatSettings& s, SettingsUse use) {
  auto fail = [](const std::string& text) { refuse("settings: " + text); };
  for (const auto& d : descriptors()) {
    // A design takes an impulse response's own rate, whatever the device range.
    if (use == SettingsUse::design && std::string_view(d.key) == "Fs") continue;
    if (std::holds_alternative<Word>(d.field)) {
      // The row's variant says which kind of member it points to, and the member pointer then
      // picks that value out of this particular FlatSettings.
      check_word(d, s.*std::get<Word>(d.field), "settings");
    } else if (std::holds_alternative<Scalar>(d.field)) {
      check_value(d, s.*std::get<Scalar>(d.field), "settings");
    } else {
      const auto& values = s.*std::get<List>(d.field);
      if (values.empty()) fail(std::string("'") + d.key + "' must not be empty");
      for (double v : values) check_value(d, v, "settings");
    }
  }
  // The table's range also admits whole rates in between, such as 46000, so measuring needs this
  // exact test.
  if (use == SettingsUse::measurement && s.Fs != 44100 && s.Fs != 48000) fail("'Fs' must be 44100 or 48000");
  // For a design this is the only direct check on the rate, since the loop skipped its row. The
  // limits below divide Fs, so it must hold before them.
  if (!(s.Fs > 0) || !std::isfinite(s.Fs)) fail("'Fs' must be a finite rate above 0 Hz");
  if (s.IdealF.size() != s.IdealA.size()) fail("'IdealF' and 'IdealA' must have the same number of values");
  // Also guarantees that front() and back() below have elements to read.
  if (s.IdealF.size() < 2) fail("'IdealF' needs at least two breakpoints");
  for (std::size_t k = 1; k < s.IdealF.size(); ++k)
    if (!(s.IdealF[k] > s.IdealF[k - 1])) fail("'IdealF' must be strictly increasing");
  // The table allows no negative breakpoint, so the first one must be exactly 0. The end moves
  // with the rate: a curve ending at 24000 Hz is enough at 48000 Hz, but at 96000 Hz it must reach
  // 48000.
  if (s.IdealF.front() > 0 || s.IdealF.back() < s.Fs / 2)
    fail("'IdealF' must span 0 to Fs/2 (" + number_text(s.Fs / 2) + " Hz)");
  // CornerF is at most 1000 by its row, so this can only fail at rates of 2000 Hz or less, which a
  // design may have.
  if (s.CornerF >= s.Fs / 2) fail("'CornerF' must lie below Fs/2");
  if (!(s.LFLimit < s.HFLimit)) fail("'LFLimit' must lie below 'HFLimit'");
  // The correction's levels are formed from the grid bin nearest LFLimit upwards; that bin
  // must lie above 0 Hz (the grid's step is Fs/8192).
  if (!(s.LFLimit > s.Fs / 16384))
    fail("'LFLimit' must lie above " + number_text(s.Fs / 16384) + " Hz at " + number_text(s.Fs) +
         " Hz, so that the corrected band starts above 0 Hz; not " + number_text(s.LFLimit));
  // Stricter than the row's limit of 24000: at 44100 Hz the edge must stay below 22050, and at
  // 48000 Hz exactly 24000 is refused.
  if (s.HFLimit >= s.Fs / 2) fail("'HFLimit' must lie below Fs/2");
  if (s.A.empty() || s.A[0] == 0 || s.invA.empty() || s.invA[0] == 0)
    fail("the first coefficient of 'A' and 'invA' must be non-zero");
  // Runs after the test for a zero first coefficient, since check_stable returns without a verdict
  // in that case.
  check_stable(s.A, "A", fail);
  check_stable(s.invA, "invA", fail);
  const std::pair<const std::vector<double>*, const char*> numerators[] = {
      {&s.B, "'B' must not be all zeros: the test signals would be silent"},
      {&s.invB, "'invB' must not be all zeros: the deconvolved recordings would be silent"}};
  for (const auto& [values, text] : numerators)
    if (std::all_of(values->begin(), values->end(), [](double v) { return v == 0; })) fail(text);
  // With pad limited to 4096 by its row, this can only fail at the shortest GolayLength: 4096
  // allows a pad of up to 2048, while 8192 already allows 4096.
  if (s.pad * 2 > s.GolayLength)
    fail("'pad' must be at most GolayLength/2 (" + number_text(s.GolayLength / 2) + "), not " + number_text(s.pad));
}

}  // namespace detail

using detail::Descriptor;
using detail::FlatSettings;

namespace {

using Scalar = double FlatSettings::*;
using List = std::vector<double> FlatSettings::*;
using Word = std::string FlatSettings::*;

// Lists the bare keys in table order, for the messages about an unknown key.
std::string known_keys() {
  std::string s;
  for (const auto& d : detail::descriptors()) s += (s.empty() ? "" : ", ") + std::string(d.key);
  return s;
}

// A TOML integer is converted as well, so both FilterOrder = 12 and MaxBoostLF = 3 can be written
// without a decimal point.
double number_of(const toml::node& n, const Descriptor& d, const std::string& where) {
  if (auto v = n.value<double>()) return *v;
  throw SettingsError(where + ": '" + d.key + "' must be a number");
}

// Checks before it stores, so a refused word leaves the previous one in place.
void assign_word(const Descriptor& d, const std::string& word, FlatSettings& s, const std::string& where) {
  detail::check_word(d, word, where);
  s.*std::get<Word>(d.field) = word;
}

// The common end of all numeric input. Everything is checked before the one store at the end, so a
// refused list never replaces part of the old one. Here a list setting accepts a single value,
// because the caller already passes a vector.
void assign_values(const Descriptor& d, const std::vector<double>& values, FlatSettings& s, const std::string& where) {
  if (std::holds_alternative<Word>(d.field))
    throw SettingsError(where + ": '" + d.key + "' must be " + detail::choices_text(d.key) + ", not a number");
  for (double v : values) detail::check_value(d, v, where);
  if (std::holds_alternative<Scalar>(d.field)) {
    if (values.size() != 1) throw SettingsError(where + ": '" + d.key + "' must be a number, not a list");
    s.*std::get<Scalar>(d.field) = values[0];
  } else {
    if (values.empty()) throw SettingsError(where + ": '" + d.key + "' must not be empty");
    s.*std::get<List>(d.field) = values;
  }
}

// Turns a TOML node into the kind of value that the row needs, then leaves the range checks to
// assign_word or assign_values. The kinds are strict: a one-element array does not count as a
// number, and a bare number does not count as a list, so IdealA needs [3] rather than 3.
void assign(const Descriptor& d, const toml::node& n, FlatSettings& s, const std::string& where) {
  if (std::holds_alternative<Word>(d.field)) {
    const auto word = n.value<std::string>();
    if (!word) throw SettingsError(where + ": '" + d.key + "' must be " + detail::choices_text(d.key));
    assign_word(d, *word, s, where);
    return;
  }
  if (std::holds_alternative<Scalar>(d.field)) {
    if (n.is_array()) throw SettingsError(where + ": '" + d.key + "' must be a number, not a list");
    assign_values(d, {number_of(n, d, where)}, s, where);
    return;
  }
  const toml::array* arr = n.as_array();
  if (!arr) throw SettingsError(where + ": '" + d.key + "' must be a list of numbers");
  if (arr->empty()) throw SettingsError(where + ": '" + d.key + "' must not be empty");
  std::vector<double> values;
  // Each element is converted separately, so an array that mixes numbers with strings is refused.
  for (const auto& e : *arr) values.push_back(number_of(e, d, where));
  assign_values(d, values, s, where);
}

}  // namespace

// Gives a Settings filled in by hand the same checks as one that comes from a builder.
void validate(const Settings& s, SettingsUse use) { detail::check_flat(detail::flatten(s), use); }

// Defined here, so that the class refers to it through a pointer and FlatSettings stays an
// internal type.
struct SettingsBuilder::Values {
  FlatSettings flat;
};

SettingsBuilder::SettingsBuilder() : SettingsBuilder(Settings{}) {}
// The start is taken as it is; its values are judged when build is called.
SettingsBuilder::SettingsBuilder(const Settings& start) : values_(new Values{detail::flatten(start)}) {}
SettingsBuilder::~SettingsBuilder() { delete values_; }
// Each builder owns its Values alone. Copying the pointer instead would make two builders share
// settings and delete them twice.
SettingsBuilder::SettingsBuilder(const SettingsBuilder& o) : values_(new Values(*o.values_)) {}
SettingsBuilder& SettingsBuilder::operator=(const SettingsBuilder& o) {
  // Copies into the existing allocation, so values_ keeps its address and nothing needs freeing.
  if (this != &o) *values_ = *o.values_;
  return *this;
}

// Changes only the keys that the file names, so several files can be layered, the later one
// winning. Each key is stored as it is met: when a later one throws, those before it are already
// set.
void SettingsBuilder::load_file(const std::string& path) {
  if (const std::string kind = detail::not_regular(path); !kind.empty())
    throw SettingsError("settings file " + path + ": it is " + kind + ", not a regular file");
  toml::table doc;
  try {
    doc = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    std::ostringstream o;
    o << "settings file " << path << ": " << e.description() << " (line " << e.source().begin.line << ")";
    throw SettingsError(o.str());
  }
  const std::string where = "settings file " + path;
  for (const auto& [section, node] : doc) {
    const toml::table* t = node.as_table();
    // Catches a key written above the first section header, where the value is not a table.
    if (!t) throw SettingsError(where + ": '" + std::string(section.str()) + "' must be a section such as [design]");
    for (const auto& [key, value] : *t) {
      const std::string full = std::string(section.str()) + "." + std::string(key.str());
      // The lookup uses the qualified name, so a key under the wrong heading is unknown:
      // FilterOrder inside [analysis] becomes "analysis.FilterOrder", which matches no row.
      const Descriptor* d = detail::find_descriptor(full);
      if (!d) throw SettingsError(where + ": unknown key '" + full + "' (known: " + known_keys() + ")");
      assign(*d, value, values_->flat, where);
    }
  }
}

void SettingsBuilder::set(std::string_view assignment_view) {
  const std::string assignment(assignment_view);
  // Splits at the first '=' and trims nothing, so a space before it becomes part of the key and
  // makes it unknown.
  const auto eq = assignment.find('=');
  if (eq == std::string::npos) throw SettingsError("--set " + assignment + ": expected KEY=VALUE");
  const std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  const Descriptor* d = detail::find_descriptor(key);
  if (!d) throw SettingsError("--set: unknown key '" + key + "' (known: " + known_keys() + ")");
  // Words are handled before the TOML parser, which would reject a bare one such as refined.
  if (std::holds_alternative<Word>(d->field)) {
    // A word, bare (method=refined) or quoted as in a file (method="refined").
    std::string word = value;
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    assign_word(*d, word, values_->flat, "--set");
    return;
  }
  toml::table t;
  try {
    // Borrowing the TOML parser gives numbers and lists the same syntax as in a file: IdealF=[0,
    // 24000] is parsed as v = [0, 24000].
    t = toml::parse("v = " + value);
  } catch (const toml::parse_error&) {
    throw SettingsError("--set " + key + ": '" + value + "' is not a number or a list of numbers");
  }
  const toml::node* v = t.get("v");
  // A value containing a line break could parse as further keys after v; the size test refuses it.
  if (!v || t.size() != 1)
    throw SettingsError("--set " + key + ": '" + value + "' is not a number or a list of numbers");
  assign(*d, *v, values_->flat, "--set");
}

void SettingsBuilder::set(std::string_view key, const std::vector<double>& values) {
  const Descriptor* d = detail::find_descriptor(key);
  if (!d) throw SettingsError("settings: unknown key '" + std::string(key) + "' (known: " + known_keys() + ")");
  assign_values(*d, values, values_->flat, "settings");
}

// Words only; numbers go through set. The kind is tested first because assign_word takes the
// member pointer for a word from the row without asking.
void SettingsBuilder::set_text(std::string_view key, std::string_view word) {
  const Descriptor* d = detail::find_descriptor(key);
  if (!d) throw SettingsError("settings: unknown key '" + std::string(key) + "' (known: " + known_keys() + ")");
  if (!std::holds_alternative<Word>(d->field))
    throw SettingsError("settings: '" + std::string(d->key) + "' must be a number, not a word");
  assign_word(*d, std::string(word), values_->flat, "settings");
}

// Returns a number as a one-element vector, and an empty vector for a word setting, whose value
// get_text returns. The values have not yet been through the rules between settings.
std::vector<double> SettingsBuilder::get(std::string_view key) const {
  const Descriptor* d = detail::find_descriptor(key);
  if (!d) throw SettingsError("settings: unknown key '" + std::string(key) + "' (known: " + known_keys() + ")");
  if (std::holds_alternative<Word>(d->field)) return {};
  if (std::holds_alternative<Scalar>(d->field)) return {values_->flat.*std::get<Scalar>(d->field)};
  return values_->flat.*std::get<List>(d->field);
}

std::string SettingsBuilder::get_text(std::string_view key) const {
  const Descriptor* d = detail::find_descriptor(key);
  if (!d) throw SettingsError("settings: unknown key '" + std::string(key) + "' (known: " + known_keys() + ")");
  return std::holds_alternative<Word>(d->field) ? values_->flat.*std::get<Word>(d->field) : std::string();
}

std::string text_setting(const Settings& s, std::string_view key) { return SettingsBuilder(s).get_text(key); }

// An enumerator added without its own case here would be written as "seed" and lost when typed
// reads the word back.
const char* method_name(DesignMethod m) { return m == DesignMethod::refined ? "refined" : "seed"; }
const char* format_name(CoefficientFormat f) { return f == CoefficientFormat::floating ? "float" : "fixed"; }

// The check must precede typed, which relies on it. The builder is left unchanged and can be
// altered and built again.
Settings SettingsBuilder::build(SettingsUse use) const {
  detail::check_flat(values_->flat, use);
  return detail::typed(values_->flat);
}

Settings SettingsBuilder::build_at_rate(SampleRate rate) const {
  // Works on a copy, so the builder keeps its own Fs and can build for several rates in turn. The
  // limits that depend on Fs are then judged at the given rate.
  FlatSettings f = values_->flat;
  f.Fs = rate.hz();
  detail::check_flat(f, SettingsUse::design);
  return detail::typed(f);
}

// Built once on first use, with one entry per descriptor in the same order; for_each_setting pairs
// the two lists by index.
const std::vector<SettingInfo>& setting_list() {
  static const std::vector<SettingInfo> list = [] {
    std::vector<SettingInfo> out;
    for (const auto& d : detail::descriptors())
      out.push_back({d.section, d.key, d.doc, std::holds_alternative<List>(d.field), d.lo, d.hi, d.integer,
                     detail::text_choices(d.key)});
    return out;
  }();
  return list;
}

// Calls visit once per setting in table order, with either the numbers or the word filled in and
// the other left empty. Both refer to temporaries or to the local flat copy, so a visitor must
// copy what it wants to keep after its call returns.
void for_each_setting(const Settings& s,
                      const std::function<void(const SettingInfo& info, const std::vector<double>& values,
                                               const std::string& word)>& visit) {
  const FlatSettings f = detail::flatten(s);
  const auto& table = detail::descriptors();
  const auto& infos = setting_list();
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Descriptor& d = table[k];
    if (std::holds_alternative<Word>(d.field))
      visit(infos[k], {}, f.*std::get<Word>(d.field));
    else if (std::holds_alternative<Scalar>(d.field))
      visit(infos[k], {f.*std::get<Scalar>(d.field)}, {});
    else
      visit(infos[k], f.*std::get<List>(d.field), {});
  }
}

// Generated from the table and the default Settings, so the text follows both without separate
// upkeep.
std::string example_settings() {
  const FlatSettings defaults = detail::flatten(Settings{});
  std::ostringstream o;
  o << "# Sondrel settings: every key is optional; these are the defaults.\n"
       "# Use with: sondrel calibrate --settings FILE (flags --set KEY=VALUE override it).\n";
  std::string section;
  for (const auto& d : detail::descriptors()) {
    // Writes a header whenever the section changes. The rows of one section must therefore stay
    // together in the table: a section split in two would get its header twice, which TOML does
    // not allow.
    if (section != d.section) {
      section = d.section;
      o << "\n[" << section << "]\n";
    }
    o << "# " << d.doc << "\n" << d.key << " = ";
    if (std::holds_alternative<Word>(d.field)) {
      o << "\"" << defaults.*std::get<Word>(d.field) << "\"\n";
    } else if (std::holds_alternative<Scalar>(d.field)) {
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

}  // namespace sondrel
