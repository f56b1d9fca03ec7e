// Units at the edges of the typed API: a sampling rate, a frequency, a level in dB and a
// band with its two edges, as small types, so that a rate cannot be passed where a
// frequency is meant and the two edges of a band cannot be swapped.
//
//   sondrel::SampleRate fs{48000};
//   sondrel::Band band{sondrel::Hertz{30}, sondrel::Hertz{16000}};  // low < high, or SettingsError
//   double nyquist = fs.nyquist().hz;
//   double factor = sondrel::to_linear(sondrel::Decibels{6});     // 1.995...
#pragma once

#include <cmath>
#include <string>

#include "sondrel/calibration/errors.h"

namespace sondrel {

// A frequency in hertz.
struct Hertz {
  double hz = 0;
  constexpr explicit Hertz(double value) noexcept : hz(value) {}
  constexpr Hertz() noexcept = default;
  friend constexpr bool operator==(Hertz, Hertz) noexcept = default;
  friend constexpr auto operator<=>(Hertz a, Hertz b) noexcept { return a.hz <=> b.hz; }
};

// A level or gain in decibels (20*log10 of a magnitude).
struct Decibels {
  double db = 0;
  constexpr explicit Decibels(double value) noexcept : db(value) {}
  constexpr Decibels() noexcept = default;
  friend constexpr bool operator==(Decibels, Decibels) noexcept = default;
  friend constexpr auto operator<=>(Decibels a, Decibels b) noexcept { return a.db <=> b.db; }
};

// A time in seconds.
struct Seconds {
  double s = 0;
  constexpr explicit Seconds(double value) noexcept : s(value) {}
  constexpr Seconds() noexcept = default;
  friend constexpr bool operator==(Seconds, Seconds) noexcept = default;
};

// The magnitude factor of a level, 10^(dB/20), and back (-Inf dB for 0).
inline double to_linear(Decibels level) { return std::pow(10.0, level.db / 20); }
inline Decibels to_db(double magnitude) { return Decibels{20 * std::log10(std::fabs(magnitude))}; }

// A sampling rate in hertz: finite and above 0.
//   SettingsError "a sampling rate must be a finite number of hertz above 0, not X"
class SampleRate {
 public:
  explicit SampleRate(double hz);
  double hz() const noexcept { return hz_; }
  Hertz nyquist() const noexcept { return Hertz{hz_ / 2}; }
  friend bool operator==(SampleRate, SampleRate) noexcept = default;

 private:
  double hz_;
};

// A frequency band: low < high, both finite and at or above 0 Hz.
//   SettingsError "a band needs its low edge below its high edge (got 16000 Hz to 30 Hz)"
class Band {
 public:
  Band(Hertz low, Hertz high);
  Hertz low() const noexcept { return low_; }
  Hertz high() const noexcept { return high_; }
  bool contains(Hertz f) const noexcept { return f >= low_ && f <= high_; }
  friend bool operator==(const Band&, const Band&) noexcept = default;

 private:
  Hertz low_, high_;
};

// The shortest text that reads back as the same double ("0.5", "16000", "1e-06").
std::string number_text(double v);

}  // namespace sondrel
