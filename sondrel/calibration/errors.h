// The errors of the typed API: one hierarchy rooted in sondrel::Error, whose text() is the
// exact message. Catch sondrel::Error for all of them, or a subclass for one kind:
//
//   try {
//     sondrel::Design d = sondrel::design(ir, sondrel::SampleRate{48000}, settings);
//   } catch (const sondrel::SettingsError& e) {   // a setting out of range, named
//     std::fprintf(stderr, "%s\n", e.text().c_str());
//   } catch (const sondrel::Error& e) {           // anything else the library raises
//     ...
//   }
//
// The routine layer below raises sondrel::Error itself (and its driver run throws the
// DriverException value); the typed calls translate a DriverException into DriverError.
#pragma once

#include <string>

#include "sondrel/frame/error.h"

namespace sondrel {

// A setting that is unknown, of the wrong type, out of range, or at odds with another.
class SettingsError : public Error {
 public:
  explicit SettingsError(const std::string& text) : Error(text, "", 0) {}
};

// An input file (an impulse response, a room, a settings file) that cannot be used.
class InputFileError : public Error {
 public:
  explicit InputFileError(const std::string& text) : Error(text, "", 0) {}
};

// An output that cannot be written (a directory, a file).
class OutputError : public Error {
 public:
  explicit OutputError(const std::string& text) : Error(text, "", 0) {}
};

// A correction that cannot be designed from the measurement given.
class DesignError : public Error {
 public:
  explicit DesignError(const std::string& text) : Error(text, "", 0) {}
};

// The sound device failed (the play-and-record run, opening a card, a drop-out).
class DriverError : public Error {
 public:
  explicit DriverError(const std::string& text) : Error(text, "", 0) {}
};

// The measurement cannot go on: the microphone or a loudspeaker gives no signal.
class MeasurementError : public Error {
 public:
  // What went silent; the host maps each to its own exit status.
  enum class Kind { silent_microphone, silent_loudspeaker };
  MeasurementError(Kind kind, const std::string& text) : Error(text, "", 0), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The caller asked the call to stop (Progress::cancelled answered true): it ends at its next
// check (between measurement passes, while the device runs) and returns nothing.
class Cancelled : public Error {
 public:
  explicit Cancelled(const std::string& text = "cancelled") : Error(text, "", 0) {}
};

}  // namespace sondrel
