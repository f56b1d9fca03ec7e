// The settings as plain numbers, one field per key of the settings file: what the settings
// table reads, checks and writes. The typed settings are built from it once, checked.
#pragma once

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
};

FlatSettings flatten(const Settings& s);
// The typed settings of checked values (the band's edges already in order).
Settings typed(const FlatSettings& f);

// One key of the settings table.
struct Descriptor {
  const char* section;
  const char* key;
  std::variant<double FlatSettings::*, std::vector<double> FlatSettings::*> field;
  double lo, hi;  // allowed range of every value
  bool integer;   // whole numbers only
  const char* doc;
};
const std::vector<Descriptor>& descriptors();
const Descriptor* find_descriptor(std::string_view key);

// The values a key allows beyond its range (GolayLength: the four periods); empty when any
// value in the range will do.
const std::vector<double>& allowed_values(std::string_view key);

// Range and type of one value; raises SettingsError "WHERE: 'KEY' must ...".
void check_value(const Descriptor& d, double v, const std::string& where);
// Every value in its range, then the relations; raises SettingsError "settings: ...".
void check_flat(const FlatSettings& f, SettingsUse use);

}  // namespace sondrel::detail
