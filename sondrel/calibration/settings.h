// The settings of a calibration: every parameter of every routine the calibration runs,
// each with a documented default that suits 44.1 and 48 kHz, grouped as the settings file
// groups them. Counts are integers, units are types, the corrected band is one value.
//
//   sondrel::Settings s;                                   // the defaults
//   s.design.FilterOrder = 16;
//   s.design.band = sondrel::Band{sondrel::Hertz{40}, sondrel::Hertz{15000}};
//
//   sondrel::SettingsBuilder b;                            // from text, as files and flags give it
//   b.load_file("room.toml");
//   b.set("MaxBoostLF=4.5");
//   sondrel::Settings t = b.build();                       // checked in one pass
//
// The keys of a settings file (sections [measurement], [analysis], [design], [export]) are
// the names of the fields below; `sondrel settings` prints the documented example file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sondrel/calibration/units.h"

namespace sondrel {

struct MeasurementSettings {
  SampleRate Fs{48000};  // sampling rate: 44100 or 48000 for a device
  int pad = 256;         // silent samples before and after each test signal
  // Samples of each Golay sequence: 4096, 8192, 16384 or 32768. The period holds a response
  // of GolayLength - pad - latency samples (85 ms at 48 kHz with 4096); a reverberant room
  // needs a longer one. The impulse responses have 2*GolayLength samples; the design takes
  // their first 8192.
  int GolayLength = 4096;
  std::vector<double> B = {0.7, -0.28};    // shaping filter numerator (pre-emphasis)
  std::vector<double> A = {1.0};           // shaping filter denominator
  std::vector<double> invB = {1.0 / 0.7};  // its inverse: numerator
  std::vector<double> invA = {1.0, -0.4};  // its inverse: denominator
  double Volume = 0.5;                     // playback level factor, (0, 1]
  double ScaleFactor = 1.0;                // amplitude factor of the played signals, (0, 1]
  // The error goal and the pass limit. The error figure includes the room's own spectral
  // spread over the low bins it reads, so it levels off at about 2 dB on the built-in room
  // and higher on real rooms; 3 dB within 16 passes is what the built-in room reaches.
  Decibels MaxdBerror{3.0};            // error goal of the measurement
  int MaxSamples = 16;                 // largest number of measurement passes
  int ListeningLength = 24000;         // samples recorded by the microphone check
  double ExpectedNoise = 2.0 / 32768;  // peak (full scale 1) below which the microphone is silent
};

struct AnalysisSettings {
  Seconds MaxTime{0.02};                    // base window time of the transfer function
  Hertz CornerF{40};                        // corner of the target's bass roll-off
  std::vector<double> IdealF = {0, 96000};  // user curve breakpoints, Hz, spanning 0..Fs/2
  std::vector<double> IdealA = {0, 0};      // user curve levels at the breakpoints, dB
};

// The range of the quantised section coefficients; it must contain 0.
struct CoefficientRange {
  double min = -2;
  double max = 2 - 1.0 / 16384;
};

// How a channel's correction bank is designed: the seed's greedy section-by-section design
// (solvecorrection's DesignChannel, the boost limits kept), or that design refined by a
// joint fit of every section and the direct term (refined_design.h), the default: on the
// built-in room and the generated rooms of the tests it closes most of the gap between
// the seed's verified distance and the exact realisation of the wanted correction.
enum class DesignMethod { seed, refined };
// The coefficients the refined design ships: on the 2^-14 grid of the fixed-point engines,
// or as the fit left them, for engines that run floating point (the seed's are always fixed).
enum class CoefficientFormat { fixed, floating };

// The names the settings file gives them: "seed", "refined"; "fixed", "float".
const char* method_name(DesignMethod m);
const char* format_name(CoefficientFormat f);

struct DesignSettings {
  Hertz TransitionF{300};                       // separates the low and high boost limits
  Decibels MaxBoostLF{6};                       // largest boost up to TransitionF
  Decibels MaxBoostHF{3};                       // largest boost above TransitionF
  int FilterOrder = 20;                         // order of each channel's filter: FilterOrder/2 sections
  CoefficientRange coefficients;                // minbiquadvalue, maxbiquadvalue
  Hertz AveFreq{150};                           // both channels share one averaged measurement below
  Band band{Hertz{30}, Hertz{16000}};           // LFLimit, HFLimit: the corrected band
  DesignMethod method = DesignMethod::refined;  // method: "seed" or "refined"
  CoefficientFormat coefficient_format = CoefficientFormat::fixed;  // coefficients: "fixed" or "float"
};

struct ExportSettings {
  int fir_taps = 65536;  // length of the FIR exports
};

struct Settings {
  MeasurementSettings measurement;
  AnalysisSettings analysis;
  DesignSettings design;
  ExportSettings exports;
};

// What the settings must suit: a measurement through a device (the rate must be 44100 or
// 48000 Hz) or a design at another rate (an impulse response's own).
enum class SettingsUse { measurement, design };

// Checks the relations between settings (breakpoints increasing and spanning Fs/2, the
// band below Fs/2, the shaping filters, ...) and the range of every value, as the
// settings table gives it. Raises SettingsError "settings: TEXT", e.g.
//   "settings: 'Fs' must be 44100 or 48000"
//   "settings: 'IdealF' must span 0 to Fs/2 (24000 Hz)"
//   "settings: 'HFLimit' must lie below Fs/2"
//   "settings: 'FilterOrder' must lie in [2, 64], not 80"
//   "settings: 'GolayLength' must be 4096, 8192, 16384 or 32768, not 5000"
//   "settings: 'pad' must be at most GolayLength/2 (2048), not 3000"
void validate(const Settings& s, SettingsUse use = SettingsUse::measurement);

// Settings from text, as a settings file and `--set KEY=VALUE` give them: the defaults (or
// a start), then each change in order; the typed settings and their relations are built
// and checked once, by build(), so the order of the changes does not matter.
class SettingsBuilder {
 public:
  SettingsBuilder();
  explicit SettingsBuilder(const Settings& start);
  ~SettingsBuilder();
  SettingsBuilder(const SettingsBuilder&);
  SettingsBuilder& operator=(const SettingsBuilder&);

  // Reads a TOML file over the values so far. SettingsError naming the file and key:
  //   "settings file F: unknown key 'design.FilterOrdr' (known: ...)"
  //   "settings file F: 'FilterOrder' must be a whole number, not 12.5"
  //   "settings file F: 'method' must be \"seed\" or \"refined\", not \"best\""
  void load_file(const std::string& path);
  // One "KEY=VALUE" (VALUE a number or a TOML array of numbers, or for a text-valued key
  // its word, bare or quoted: "method=refined"; KEY bare or section.key):
  //   "--set Volume: expected KEY=VALUE", "--set: unknown key 'X' (known: ...)"
  void set(std::string_view assignment);
  // One key with its values (one value for a scalar setting), "settings: ..." errors
  // ("settings: 'method' must be \"seed\" or \"refined\", not a number" for a text key).
  void set(std::string_view key, const std::vector<double>& values);
  // One text-valued key ("method", "coefficients") with its word, "settings: ..." errors.
  void set_text(std::string_view key, std::string_view word);
  // The value of a key, as it stands (empty for a text-valued key: get_text).
  std::vector<double> get(std::string_view key) const;
  // The word of a text-valued key, as it stands (empty for a numeric key).
  std::string get_text(std::string_view key) const;
  // The typed settings, checked for their use (validate). With `rate`, Fs is replaced by it
  // first (a design at an impulse response's own rate).
  Settings build(SettingsUse use = SettingsUse::measurement) const;
  Settings build_at_rate(SampleRate rate) const;

 private:
  struct Values;
  Values* values_;
};

// Every setting as the settings file names it, in the documented order.
struct SettingInfo {
  std::string section, key, doc;
  bool is_list = false;
  double lo = 0, hi = 0;  // the range of each value
  bool integer = false;   // whole numbers only
  // A text-valued key's words ("seed", "refined"); empty for a numeric key.
  std::vector<std::string> choices;
};
const std::vector<SettingInfo>& setting_list();

// Calls visit(info, values, word) for every setting of `s` in the documented order: a
// scalar setting gives one value and an empty word, a list its values, a text-valued one
// (info.choices not empty) no value and its word.
void for_each_setting(const Settings& s,
                      const std::function<void(const SettingInfo& info, const std::vector<double>& values,
                                               const std::string& word)>& visit);

// The word of a text-valued setting of `s` ("method" gives "seed" or "refined",
// "coefficients" "fixed" or "float"); empty for a numeric key. SettingsError
//   "settings: unknown key 'X' (known: ...)"
std::string text_setting(const Settings& s, std::string_view key);

// The documented example settings file, with every key, its default and a comment.
std::string example_settings();

}  // namespace sondrel
