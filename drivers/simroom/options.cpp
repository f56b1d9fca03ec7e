/*
 * Turns room options into a simulated room and then into a driver for it. A requested rate is
 * narrowed to 44100 or 48000, the room is made from a file, given responses or the built-in one,
 * and its own settings are then overridden by the options. The driver comes back either bare, for
 * the caller to install, or already installed for as long as its pointer is held.
 */
#include "drivers/simroom/options.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace sondrel::simroom {

namespace {

// The room's driver and its installation, alive together.
struct InstalledRoom {
  // Declared before the installation, which points at it: members are destroyed in reverse, so the
  // installation ends while the room still exists.
  SimRoom room;
  platform::Installation installation;
  InstalledRoom(Room r, const Settings& s) : room(std::move(r), s), installation(room) {}
};

}  // namespace

double room_rate(double rate) noexcept { return rate == 48000 ? 48000 : 44100; }

double routine_rate(int rate_input, const std::vector<M<double>>& inputs) {
  if (rate_input < 0 || static_cast<std::size_t>(rate_input) >= inputs.size()) return 44100;
  const M<double>& fs = inputs[static_cast<std::size_t>(rate_input)];
  if (fs.is_scalar() && !fs.is_complex() && (fs(1) == 44100 || fs(1) == 48000)) return fs(1);
  return 44100;
}

long max_latency(double rate) noexcept { return static_cast<long>(10 * rate); }

double rms_of_dbfs(double dbfs) noexcept { return std::pow(10.0, dbfs / 20); }

// A room file wins over given responses; giving just one side still rules out the built-in room
// and leaves the other side empty.
Room make_room(const RoomOptions& options, double rate) {
  if (!options.room_file.empty()) return room_from_wav(options.room_file, rate);
  if (options.left.empty() && options.right.empty()) return builtin_room(rate);
  Room room;
  room.rate = rate;
  room.left = options.left;
  room.right = options.right;
  room.mic_gain = 1.0;
  return room;
}

Room make_room_at_own_rate(const RoomOptions& options, double routine_rate) {
  if (!options.room_file.empty()) return room_from_wav(options.room_file, own_rate);
  return make_room(options, room_rate(routine_rate));
}

namespace {
Settings driver_settings(const Room& room, const RoomOptions& options) {
  Settings settings = room_settings(room);
  if (options.noise_rms) settings.noise_rms = *options.noise_rms;
  settings.seed = options.seed;
  if (options.latency) settings.latency = *options.latency;
  return settings;
}
}  // namespace

std::unique_ptr<SimRoom> make_driver(Room room, const RoomOptions& options) {
  // Must come before the move below, since the settings are read from the room.
  const Settings settings = driver_settings(room, options);
  return std::make_unique<SimRoom>(std::move(room), settings);
}

std::unique_ptr<SimRoom> make_routine_driver(const RoomOptions& options, double routine_rate,
                                             const std::string& latency_option) {
  Room room = make_room_at_own_rate(options, routine_rate);
  // The limit follows the finished room's rate, so the room is made first: at 48000 it is 480000
  // samples.
  if (options.latency && *options.latency > max_latency(room.rate))
    throw std::invalid_argument(latency_option + std::to_string(*options.latency) +
                                ": expected a number of samples from 0 to " + std::to_string(max_latency(room.rate)));
  return make_driver(std::move(room), options);
}

std::shared_ptr<SimRoom> install_room(Room room, const RoomOptions& options) {
  const Settings settings = driver_settings(room, options);
  auto installed = std::make_shared<InstalledRoom>(std::move(room), settings);
  // Points at the room but shares ownership of the whole pair, so releasing the last copy also
  // ends the installation.
  return std::shared_ptr<SimRoom>(installed, &installed->room);
}

std::shared_ptr<SimRoom> install_room(const RoomOptions& options, double rate) {
  return install_room(make_room(options, room_rate(rate)), options);
}

}  // namespace sondrel::simroom
