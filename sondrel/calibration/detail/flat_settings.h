// The settings as plain numbers and words, one field per key of the settings file: what the
// settings table reads, checks and writes. The typed settings are built from it once, checked.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "sondrel/calibration/settings.h"

namespace sondrel::detail {

struct FlatSettings {
  double Fs, pad, GolayLength;
  std::vector<double> B, A, invB, invA;
  double Volume, ScaleFactor, MaxdBerror, MaxSamples, ListeningLength, ExpectedNoise;
  double MaxTime, CornerF;
  std::vector<double> IdealF, IdealA;
  double TransitionF, MaxBoostLF, MaxBoostHF, FilterOrder, minbiquadvalue, maxbiquadvalue, AveFreq, LFLimit, HFLimit;
  double fir_taps;
  std::string method, coefficients;  // the design's words
};

FlatSettings flatten(const Settings& s);
// The typed settings of checked values (the band's edges already in order).
Settings typed(const FlatSettings& f);

// One key of the settings table.
struct Descriptor {
  const char* section;
  const char* key;
  // A number, a list of numbers or a word (text_choices gives the words it allows).
  std::variant<double FlatSettings::*, std::vector<double> FlatSettings::*, std::string FlatSettings::*> field;
  double lo, hi;  // allowed range of every value (0, 0 for a word)
  bool integer;   // whole numbers only
  const char* doc;
};
const std::vector<Descriptor>& descriptors();
const Descriptor* find_descriptor(std::string_view key);

// The values a key allows beyond its range (GolayLength: the four periods); empty when any
// value in the range will do.
const std::vector<double>& allowed_values(std::string_view key);

// The words a text-valued key allows ("seed", "refined" for method); empty for a numeric key.
const std::vector<std::string>& text_choices(std::string_view key);
// The choices as an error names them: "\"seed\" or \"refined\"".
std::string choices_text(std::string_view key);

// Range and type of one value; raises SettingsError "WHERE: 'KEY' must ...".
void check_value(const Descriptor& d, double v, const std::string& where);
// One word of a text-valued key; raises SettingsError
//   "WHERE: 'method' must be \"seed\" or \"refined\", not \"best\"".
void check_word(const Descriptor& d, const std::string& word, const std::string& where);
// Every value in its range, then the relations; raises SettingsError "settings: ...".
void check_flat(const FlatSettings& f, SettingsUse use);

}  // namespace sondrel::detail
