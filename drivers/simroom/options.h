// The simulated room as a front end asks for it: which room (the built-in one, a WAV file
// or two responses given directly), its noise, seed and latency, and installing the
// room's driver behind the platform layer for the routines' device runs. The command's
// device options and the Python module's keywords both come here, so the same options
// make the same room.
//
//   simroom::RoomOptions options;
//   options.noise_rms = 0;  // no noise
//   options.latency = 100;
//   const double rate = simroom::routine_rate(entry.rate_input, inputs);
//   std::shared_ptr<simroom::SimRoom> room = simroom::install_room(options, rate);
//   entry.run(inputs, nargout);  // plays and records through the room while `room` lives
//
// A front end checks its own option syntax first (the texts name its own options); the
// room file's errors come from here (see room_from_wav).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/simroom/simroom.h"
#include "sondrel/frame/matrix.h"

namespace sondrel::simroom {

// The rate a room is made for: 48000 for a routine that runs at 48000 Hz, else 44100, as
// the probe defaults an absent or unsupported rate.
double room_rate(double rate) noexcept;

// The rate a routine runs at, read from its inputs: input `rate_input` (0-based, -1 for
// none; see RoutineEntry::rate_input) when it is given as a real scalar 44100 or 48000,
// else 44100. The probe never passes the rate to the driver, so the room is made for it.
double routine_rate(int rate_input, const std::vector<M<double>>& inputs);

// The largest device latency accepted at `rate`, in samples: ten seconds, far beyond any
// sound card.
long max_latency(double rate) noexcept;

// Linear RMS re full scale of a level in dBFS.
double rms_of_dbfs(double dbfs) noexcept;

struct RoomOptions {
  // A stereo WAV of the two responses (room_from_wav); "" for `left`/`right` below or,
  // when those are empty too, the built-in room.
  std::string room_file;
  // The two loudspeakers' responses to the microphone at the room's rate, full scale 1,
  // used when `room_file` is "" and they are not both empty; microphone gain 1 and the
  // default noise floor and latency, as for a room file.
  std::vector<double> left, right;
  // The noise: linear RMS re full scale, 0 for none; unset for the room's own floor.
  std::optional<double> noise_rms;
  std::uint64_t seed = 1;  // the noise generator's seed
  // Device latency in samples; unset for the room's own.
  std::optional<long> latency;
};

// The room the options choose, made for `rate` (a room rate: 44100 or 48000). Raises
// std::invalid_argument with the texts of builtin_room and room_from_wav.
Room make_room(const RoomOptions& options, double rate);

// The room's driver with the options' noise, seed and latency, installed behind the
// platform layer for as long as the returned pointer (or a copy) lives; the previous
// driver comes back then. Raises std::invalid_argument with SimRoom's texts for a room
// it cannot run (an empty or non-finite response, a negative latency or noise level).
std::shared_ptr<SimRoom> install_room(Room room, const RoomOptions& options);

// The room for a routine run by name: a room file at its own rate, since the probe never
// passes the routine's rate to the driver; the built-in room or the given responses at
// room_rate(routine_rate).
Room make_room_at_own_rate(const RoomOptions& options, double routine_rate);

// The room's driver with the options' noise, seed and latency, not installed (a front end
// that builds it when it is first opened installs it itself). Raises SimRoom's texts.
std::unique_ptr<SimRoom> make_driver(Room room, const RoomOptions& options);

// A routine's room and its driver, as a front end builds them when the routine first opens
// the device: make_room_at_own_rate, the latency checked against the room's own rate, then
// make_driver. `latency_option` names the latency in the error (as the front end spells it):
//   std::invalid_argument "LATENCY_OPTION N: expected a number of samples from 0 to M"
std::unique_ptr<SimRoom> make_routine_driver(const RoomOptions& options, double routine_rate,
                                             const std::string& latency_option);

// Both steps at the routine's rate: make_room(options, room_rate(rate)), then install_room.
std::shared_ptr<SimRoom> install_room(const RoomOptions& options, double rate);

}  // namespace sondrel::simroom
