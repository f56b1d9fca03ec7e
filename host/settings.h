// The calibration's parameters: every input of every routine the calibration runs, each
// with a documented default that suits 44.1 and 48 kHz, settable from a TOML settings
// file (sections as below) or a flag `--set KEY=VALUE`. A bad key, type or value is a
// clear error naming it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sondrel::host {

struct Settings {
  // [measurement]
  double Fs = 48000;                       // sampling rate, Hz: 44100 or 48000
  double pad = 256;                        // silent samples before and after each test signal
  std::vector<double> B = {0.7, -0.28};    // shaping filter numerator (pre-emphasis)
  std::vector<double> A = {1.0};           // shaping filter denominator
  std::vector<double> invB = {1.0 / 0.7};  // its inverse: numerator
  std::vector<double> invA = {1.0, -0.4};  // its inverse: denominator
  double Volume = 0.5;                     // playback level factor
  double ScaleFactor = 1.0;                // amplitude factor of the played signals
  double MaxdBerror = 1.0;                 // error goal of the measurement, dB
  double MaxSamples = 8;                   // largest number of measurement passes
  double ListeningLength = 24000;          // samples recorded by the microphone check
  double ExpectedNoise = 2.0 / 32768;      // peak below which the microphone counts as silent

  // [analysis]
  double MaxTime = 0.02;                    // base window time of the transfer function, s
  double CornerF = 40;                      // corner frequency of the target's bass roll-off, Hz
  std::vector<double> IdealF = {0, 96000};  // user curve breakpoints, Hz (must span Fs/2)
  std::vector<double> IdealA = {0, 0};      // user curve levels at the breakpoints, dB

  // [design]
  double TransitionF = 300;    // frequency separating the low and high boost limits, Hz
  double MaxBoostLF = 6;       // largest boost up to TransitionF, dB
  double MaxBoostHF = 3;       // largest boost above TransitionF, dB
  double FilterOrder = 20;     // order of each channel's filter (FilterOrder/2 sections)
  double minbiquadvalue = -2;  // coefficient range of the fixed-point format
  double maxbiquadvalue = 2 - 1.0 / 16384;
  double AveFreq = 150;    // both channels share one averaged measurement below, Hz
  double LFLimit = 30;     // lower edge of the corrected band, Hz
  double HFLimit = 16000;  // upper edge of the corrected band, Hz

  // [export]
  double fir_taps = 65536;  // length of the FIR exports
};

// Reads a settings file over `s`: unknown keys, wrong types and out-of-range values raise
// std::invalid_argument naming the file and key.
void load_settings_file(const std::string& path, Settings& s);
// Applies one "KEY=VALUE" (VALUE a number or a TOML array of numbers); KEY may be given
// bare or as section.key.
void apply_setting(const std::string& assignment, Settings& s);
// Checks the relations between settings (breakpoints increasing, limits ordered, ...).
// `measuring`: the rate must be one a device runs at (44100 or 48000); a design from a
// file takes the file's rate.
void validate(const Settings& s, bool measuring = true);

// The documented example settings file, with every key, its default and a comment.
std::string example_settings();

// Calls visit(section, key, values, is_list) for every setting in the documented order
// (a scalar setting gives one value).
void for_each_setting(const Settings& s,
                      const std::function<void(const std::string& section, const std::string& key,
                                               const std::vector<double>& values, bool is_list)>& visit);

struct SettingInfo {
  std::string section, key, doc;
};
std::vector<SettingInfo> setting_list();

}  // namespace sondrel::host
