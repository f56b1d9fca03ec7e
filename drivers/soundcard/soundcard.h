// The real sound card: a replacement for the sound hardware's core driver that answers
// its whole protocol (sondrel/probe/sync_run.h) with a PortAudio full-duplex stream, so
// the measurements play and record through any card PortAudio reaches (ALSA, JACK, ...).
//
// One pass plays the interleaved 16-bit stereo playback buffer on output channels 1 and
// 2 and records one input channel into the 16-bit record buffer, sample-synchronous:
// both run in the same stream callback, so a played frame and the frame recorded in the
// same callback position are one sample period apart for the whole pass. The stream
// carries float samples: a 16-bit sample s plays as s / 32768 (exact in float), and a
// recorded value x is stored as round(32768 x) (halves away from zero), clipped to
// [-32768, 32767]; a non-finite value records as 0.
//
// Latency. The delay from a played frame to the recorded frame that carries it is
// measured or pinned, never taken from what PortAudio reports (that figure is an
// estimate and leaves out the converters and, with JACK, the graph). The pass records
// `latency` + N frames and drops the first `latency`, so the record buffer starts with
// the frame that carries the first played frame. By default (`latency` unset) the
// driver measures it once, before its first pass: it plays a click on both outputs and
// locates it on the recorded input (`measure_latency`). That measurement needs the
// played signal to reach the recorded input directly: a loopback cable, or a loopback
// port of a sound server. With a microphone in the room, measure once with a cable and
// pin the value: through the air the click also carries the acoustic delay.
//
// Failures. Opening a device that does not exist, a device without the channels, a
// stream that cannot open or start at the rate, a drop-out (any over- or underflow that
// PortAudio reports) during a pass, a stream that stops or stalls before the pass ends:
// each fails its control request, so the sync run throws DriverException with its own
// message, and each first writes a message naming the device to the debug output
// (`reporter().debug`). The request that fails:
//   no such device, too few channels, the stream cannot open, the latency
//   measurement fails                          initialise the sync system
//   the stream cannot start                    start the synchronised pass
//   drop-out, stopped or stalled stream        query the sync status
//   the caller's stop (SoundcardSettings::cancelled), during the latency measurement
//   or a pass                                  initialise / query, as above
//
// PortAudio is initialised when the driver is made (the factory) and terminated when
// it is destroyed; `list_soundcards` initialises and terminates it around its listing.
// The first of them also loads libportaudio.so.2 (portaudio_library.h): a command that
// never chooses the sound card runs without PortAudio installed.
// The driver sleeps for real. One driver serves one sync run at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sondrel/probe/platform.h"

namespace sondrel::soundcard {

struct SoundcardSettings {
  // The card, as `list_soundcards` names it: an exact name, else its index in that
  // list, else a part of one name (case-insensitive) that no other name contains.
  // "" chooses the default input and output devices.
  std::string device;
  // Sampling rate of the stream, hertz: 44100 or 48000 (the measuring routine's rate;
  // the probe does not pass it to the driver).
  double rate = 44100;
  // Frames from a played frame to the recorded frame that carries it. Unset: measured
  // before the first pass (see above). Set: pinned, 0 to max_latency_seconds * rate.
  std::optional<long> latency;
  // Frames per stream callback; 0 lets PortAudio choose (with JACK: the server's period).
  unsigned long frames_per_buffer = 0;
  // The recorded input channel, counted from 1.
  int input_channel = 1;
  // Asked while a pass runs (each status query) and every 10 ms of the latency
  // measurement; true stops the stream at once and fails the request with "sound card:
  // interrupted" (the sync run then releases the device). Unset: never stops.
  std::function<bool()> cancelled;
};

// One device of PortAudio's list.
struct SoundcardInfo {
  int index = 0;  // position in the list, from 0 (a SoundcardSettings::device)
  std::string name;
  std::string host_api;  // e.g. "ALSA", "JACK Audio Connection Kit"
  int max_input_channels = 0;
  int max_output_channels = 0;
  double default_rate = 0;      // hertz
  bool default_input = false;   // the default input device
  bool default_output = false;  // the default output device
};

// The devices PortAudio reaches, in its order. Raises std::runtime_error when PortAudio
// cannot be loaded (the text names Debian's package libportaudio2) or initialised.
std::vector<SoundcardInfo> list_soundcards();

class SoundcardDriver : public platform::Driver {
 public:
  // The device id this driver hands out.
  static constexpr std::uint32_t device_id = 0x5C4D;
  // Length of the latency measurement's recording: the longest latency it can find is
  // this less the click's position (`click_frame`), in seconds.
  static constexpr double measure_seconds = 1.0;
  static constexpr std::size_t click_frame = 256;     // frame of the click in its pass
  static constexpr std::int16_t click_level = 16384;  // the click's sample, half of full scale
  // A measured click weaker than this fraction of click_level is no loopback.
  static constexpr double click_floor = 1.0 / 16;
  // The longest latency a setting may pin, seconds.
  static constexpr double max_latency_seconds = 5.0;
  // A pass whose stream delivers no frame for this long has stalled, seconds.
  static constexpr double stall_seconds = 5.0;

  // Initialises PortAudio. Raises std::invalid_argument for a rate other than 44100 or
  // 48000, a latency outside 0 to max_latency_seconds * rate or an input channel below
  // 1, and std::runtime_error when PortAudio cannot be loaded or initialised. The device is looked
  // up at each run.
  explicit SoundcardDriver(SoundcardSettings settings);
  ~SoundcardDriver() override;
  SoundcardDriver(const SoundcardDriver&) = delete;
  SoundcardDriver& operator=(const SoundcardDriver&) = delete;

  // Opens the core driver's name (sync_run.h) only; one handle at a time.
  platform::Handle open(std::string_view name, const platform::OpenFlags& flags) override;
  bool control(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
               std::uint32_t out_bytes, std::uint32_t* returned) override;
  bool close(platform::Handle handle) override;
  void sleep(std::uint32_t ms) override;

  // Plays a click of click_level on both outputs at click_frame and returns the frames
  // from it to the largest recorded magnitude. Raises std::runtime_error naming the
  // device when it cannot be opened or played, when the pass drops out, or when no
  // click reaches the input (the largest magnitude below click_floor * click_level).
  long measure_latency();
  // The latency the passes use: the pinned one, or the measured one once measured.
  std::optional<long> latency() const noexcept;
  const SoundcardSettings& settings() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The driver the host installs when the sound card is chosen: initialises PortAudio
// (raises as the constructor does).
std::unique_ptr<platform::Driver> make_soundcard_driver(const SoundcardSettings& settings);

}  // namespace sondrel::soundcard
