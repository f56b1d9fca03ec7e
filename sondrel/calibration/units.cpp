/*
 * Constructor checks for the unit types, throwing SettingsError with the refused values as text.
 */
#include "sondrel/calibration/units.h"

#include <charconv>

namespace sondrel {

std::string number_text(double v) {
  char buf[64];
  // to_chars adds no terminating zero, so r.ptr marks the end; a double's shortest form always
  // fits 64 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

SampleRate::SampleRate(double hz) : hz_(hz) {
  if (!(hz > 0) || !std::isfinite(hz))
    throw SettingsError("a sampling rate must be a finite number of hertz above 0, not " + number_text(hz));
}

Band::Band(Hertz low, Hertz high) : low_(low), high_(high) {
  // Equal edges are refused, while a low edge of 0 Hz passes.
  if (!std::isfinite(low.hz) || !std::isfinite(high.hz) || !(low.hz >= 0) || !(low.hz < high.hz))
    throw SettingsError("a band needs its low edge below its high edge (got " + number_text(low.hz) + " Hz to " +
                        number_text(high.hz) + " Hz)");
}

}  // namespace sondrel
