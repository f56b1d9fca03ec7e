/*
 * Turns the device options into an installed driver, either at once or when the device is first
 * opened. Both ways reduce the rate to 48000 or 44100, choose by the device string and return an
 * opaque handle that the caller must keep for as long as the driver is needed. They differ in when
 * errors appear: the immediate way makes the room or card driver during the call, while the
 * deferred one checks the options now and leaves the making to a stored function. A device left
 * out of the build is refused as an invalid argument.
 */
#include "host/device.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <stdexcept>

#ifdef SONDREL_HAVE_SIMROOM
#include "drivers/simroom/options.h"
#endif
#ifdef SONDREL_HAVE_SOUNDCARD
#include "drivers/soundcard/soundcard.h"
#endif
#include "drivers/driver_on_first_open.h"
#include "host/interrupt.h"
#include "sondrel/probe/platform.h"

namespace sondrel::host {

// The parser writes into `options` while it parses, so that object must outlive the parsing. An
// option not given leaves its field as it was, which is how an unset latency stays recognizable.
void add_device_options(CLI::App& command, DeviceOptions& options) {
  command.add_option("--device", options.device, "sim (the simulated room) or soundcard[:NAME]");
  command.add_option("--room", options.room, "stereo WAV: channel 1 left loudspeaker to microphone, channel 2 right");
  command.add_option("--noise", options.noise, "noise RMS in dBFS, or off (default: the room's floor)");
  command.add_option("--seed", options.seed, "seed of the simulated noise (default 1)");
  command.add_option("--latency", options.latency, "device latency in samples (default: the room's)");
}

namespace {

// The rate a room is made for: the routine's, or 44100 as the probe defaults it.
double room_rate(double rate) { return rate == 48000 ? 48000 : 44100; }

#ifdef SONDREL_HAVE_SIMROOM
// The noise RMS of --noise: "" keeps the room's floor, "off" is none, else dBFS.
std::optional<double> noise_rms(const std::string& option) {
  if (option.empty()) return std::nullopt;
  if (option == "off") return 0.0;
  // Receives how many characters the number took; "-80dB" gives 3 of 5 and is refused below
  // instead of being read as -80.
  std::size_t used = 0;
  double dbfs = 0;
  try {
    dbfs = std::stod(option, &used);
  } catch (const std::exception&) {
    // Text without a number, or one out of range, ends here. The option is not empty at this
    // point, so 0 cannot equal its size and the check below refuses it.
    used = 0;
  }
  // std::stod also accepts "nan" and "-inf", hence the test for a finite value. 0 dBFS itself is
  // allowed.
  if (used != option.size() || !std::isfinite(dbfs) || dbfs > 0)
    throw std::invalid_argument("--noise " + option + ": expected a level in dBFS at or below 0 (e.g. -80), or off");
  return simroom::rms_of_dbfs(dbfs);
}

// The room is read first, so a bad room file is reported before a bad --noise or --latency.
std::shared_ptr<void> install_simroom(const DeviceOptions& options, double rate) {
  simroom::RoomOptions room_options;
  room_options.room_file = options.room;
  simroom::Room room = simroom::make_room(room_options, rate);
  room_options.noise_rms = noise_rms(options.noise);
  room_options.seed = options.seed;
  if (options.latency) {
    // The upper limit depends on the rate, so it is checked here, where the rate is at hand.
    if (*options.latency < 0 || *options.latency > simroom::max_latency(rate))
      throw std::invalid_argument("--latency " + std::to_string(*options.latency) +
                                  ": expected a number of samples from 0 to " +
                                  std::to_string(simroom::max_latency(rate)));
    room_options.latency = *options.latency;
  }
  return simroom::install_room(std::move(room), room_options);
}
#endif

#ifdef SONDREL_HAVE_SIMROOM
// The simulated room's options but the room, checked: --noise and --latency.
simroom::RoomOptions simroom_options(const DeviceOptions& options) {
  simroom::RoomOptions room_options;
  room_options.room_file = options.room;
  room_options.noise_rms = noise_rms(options.noise);
  room_options.seed = options.seed;
  if (options.latency) {
    // Only the lower limit is checked: a room file brings its own rate, which is not known until
    // the room is made, and the upper limit depends on it.
    if (*options.latency < 0)
      throw std::invalid_argument("--latency " + std::to_string(*options.latency) +
                                  ": expected a number of samples from 0 up");
    room_options.latency = *options.latency;
  }
  return room_options;
}
#endif

#ifdef SONDREL_HAVE_SOUNDCARD
// The sound card's settings from the options; --room and --noise are refused.
soundcard::SoundcardSettings soundcard_settings(const DeviceOptions& options, double rate) {
  // An option of the other device is refused rather than ignored, so a user does not believe it
  // took effect.
  if (!options.room.empty() || !options.noise.empty())
    throw std::invalid_argument("--room and --noise belong to the simulated room, not to --device " + options.device);
  soundcard::SoundcardSettings settings;
  // "soundcard:" has 10 characters: "soundcard:USB" gives the name USB, while "soundcard" alone,
  // with 9, gives no name.
  settings.device = options.device.size() > 10 ? options.device.substr(10) : "";
  settings.rate = rate;
  settings.latency = options.latency;  // unset: measured through a loopback before the first pass
  // Lets the driver ask during its work whether the user has interrupted the command.
  settings.cancelled = [] { return interrupted(); };
  return settings;
}

// The sound card's driver and its installation, alive as long as the handle. PortAudio
// starts only here, when the sound card is chosen.
struct InstalledCard {
  // The order of these two members matters: the driver is built before the installation that
  // refers to it, and destroyed after it.
  std::unique_ptr<platform::Driver> driver;
  platform::Installation installation;
  explicit InstalledCard(std::unique_ptr<platform::Driver> d) : driver(std::move(d)), installation(*driver) {}
};

std::shared_ptr<void> install_soundcard(const DeviceOptions& options, double rate) {
  // Converted to shared_ptr<void>, the handle still destroys an InstalledCard, so dropping the
  // last copy ends the installation and then the driver.
  return std::make_shared<InstalledCard>(soundcard::make_soundcard_driver(soundcard_settings(options, rate)));
}
#endif

}  // namespace

std::shared_ptr<void> install_device(const DeviceOptions& options, double rate) {
  // Any rate other than 48000 becomes 44100, so a routine at 96000 also gets a device made for
  // 44100.
  rate = room_rate(rate);
  if (options.device == "sim") {
#ifdef SONDREL_HAVE_SIMROOM
    return install_simroom(options, rate);
#else
    throw std::invalid_argument("the simulated room is not available in this build");
#endif
  }
  // rfind from position 0 is a prefix test. "soundcards" matches neither form and falls through to
  // the error at the end.
  if (options.device == "soundcard" || options.device.rfind("soundcard:", 0) == 0) {
#ifdef SONDREL_HAVE_SOUNDCARD
    return install_soundcard(options, rate);
#else
    throw std::invalid_argument("--device " + options.device +
                                ": the sound card driver is not available in this build");
#endif
  }
  throw std::invalid_argument("--device " + options.device + ": expected sim or soundcard[:NAME]");
}

std::shared_ptr<void> install_device_when_opened(const DeviceOptions& options, double routine_rate) {
  const double rate = room_rate(routine_rate);
  if (options.device == "sim") {
#ifdef SONDREL_HAVE_SIMROOM
    // Runs now and not inside the function below, so a bad --noise or a negative --latency is
    // reported before the routine starts.
    const simroom::RoomOptions room_options = simroom_options(options);
    // Captures copies, because the function may run long after this call, when `options` need not
    // exist any more.
    auto make = [room_options, rate]() -> std::unique_ptr<platform::Driver> {
      return simroom::make_routine_driver(room_options, rate, "--latency ");
    };
    return std::make_shared<InstalledOnFirstOpen>(make, true);
#else
    throw std::invalid_argument("the simulated room is not available in this build");
#endif
  }
  if (options.device == "soundcard" || options.device.rfind("soundcard:", 0) == 0) {
#ifdef SONDREL_HAVE_SOUNDCARD
    // Refuses the simulated room's options at once; the driver itself is not made until the
    // function below is called.
    const soundcard::SoundcardSettings settings = soundcard_settings(options, rate);
    auto make = [settings]() { return soundcard::make_soundcard_driver(settings); };
    return std::make_shared<InstalledOnFirstOpen>(make, false);
#else
    throw std::invalid_argument("--device " + options.device +
                                ": the sound card driver is not available in this build");
#endif
  }
  throw std::invalid_argument("--device " + options.device + ": expected sim or soundcard[:NAME]");
}

}  // namespace sondrel::host
