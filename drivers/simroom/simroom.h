// The simulated room: a replacement for the sound hardware's core driver that answers
// its whole protocol (sondrel/probe/sync_run.h) behind the platform layer, so that a
// calibration runs on a machine with no sound card.
//
// The recording of a pass is each playback channel convolved with that loudspeaker's
// impulse response to the microphone, summed, times the microphone gain, plus seeded
// white Gaussian noise, delayed by a fixed device latency, rounded to 16 bits with
// clipping. The driver runs in virtual time: a pass lasts its length in frames at the
// room's rate, and the clock advances only through `sleep`.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/simroom/noise.h"
#include "sondrel/probe/platform.h"

namespace sondrel::simroom {

// Defaults of every room (see README.md beside this file).
inline constexpr double default_noise_dbfs = -80.0;  // noise RMS re full scale
inline constexpr long default_latency = 256;         // device latency, samples

// The acoustic path of a room at one sampling rate.
struct Room {
  double rate = 44100;        // hertz
  std::vector<double> left;   // left loudspeaker to microphone, full scale 1 in and out
  std::vector<double> right;  // right loudspeaker to microphone
  double mic_gain = 1.0;      // linear factor on the acoustic signal
  double noise_dbfs = default_noise_dbfs;
  long latency = default_latency;
};

// The built-in room at `rate` (44100 or 48000; any other rate is refused with
// std::invalid_argument). Its parameters are listed in README.md.
Room builtin_room(double rate);

// A room from a stereo WAV file (channel 1: left loudspeaker to microphone, channel 2:
// right), read with libsndfile; microphone gain 1 and the default noise and latency.
// Raises std::invalid_argument with a text naming the file when it is missing,
// unreadable, empty, not of two channels, not finite, longer than 10 s, or at another
// rate than `rate`; a FIFO or another special file is refused before it is opened.
// With `rate` own_rate the room takes the file's own rate (SimRoom then refuses one other
// than 44100 or 48000).
inline constexpr double own_rate = 0;
Room room_from_wav(const std::string& path, double rate);

struct Settings {
  double noise_rms = 0;    // linear RMS re full scale; 0: no noise
  std::uint64_t seed = 1;  // the noise generator's seed
  long latency = default_latency;
};

// The room's own settings: its noise floor and latency, seed 1.
Settings room_settings(const Room& room);

// Overlap-add convolution of two channels with two impulse responses through FFTs.
class Convolver {
 public:
  Convolver(const std::vector<double>& left, const std::vector<double>& right);
  // out[n] = sum_k left_ir[k] x_left[n-k] + right_ir[k] x_right[n-k], n = 0..out.size()-1.
  void run(const std::vector<double>& x_left, const std::vector<double>& x_right, std::vector<double>& out) const;
  // The transforms' buffers, for a caller that runs many convolutions: the same result
  // without allocating them each time.
  struct Work {
    std::vector<double> buffer, y;
    std::vector<std::complex<double>> XL, XR, Y;
  };
  void run(const std::vector<double>& x_left, const std::vector<double>& x_right, std::vector<double>& out,
           Work& work) const;
  std::size_t ir_length() const noexcept { return taps_; }
  std::size_t fft_length() const noexcept { return nfft_; }

 private:
  std::size_t taps_ = 0, nfft_ = 0, block_ = 0;
  std::vector<std::complex<double>> HL_, HR_;
};

class SimRoom : public platform::Driver {
 public:
  // The device id this driver hands out.
  static constexpr std::uint32_t device_id = 0x51D0;

  // Raises std::invalid_argument for an empty response, a negative latency, a
  // non-finite or negative noise level or a rate other than 44100 or 48000.
  SimRoom(Room room, Settings settings);

  platform::Handle open(std::string_view name, const platform::OpenFlags& flags) override;
  bool control(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
               std::uint32_t out_bytes, std::uint32_t* returned) override;
  bool close(platform::Handle handle) override;
  void sleep(std::uint32_t ms) override { clock_ms_ += ms; }

  // The virtual clock, milliseconds since construction.
  std::uint64_t clock_ms() const noexcept { return clock_ms_; }
  // Passes completed so far.
  std::uint64_t passes() const noexcept { return passes_; }
  const Room& room() const noexcept { return room_; }
  const Settings& settings() const noexcept { return settings_; }

  // The recording of one pass (16-bit samples), as the driver computes it at the start:
  // also what tests compare against. Takes the pass's noise from the room's noise stream
  // (noise.h): ceil(record_frames / 2) pairs when the noise is on, none when it is off.
  std::vector<std::int16_t> record_pass(const std::int16_t* playback, std::size_t playback_frames,
                                        std::size_t record_frames);

 private:
  enum class Stage { idle, identified, initialised, running, finished };
  bool id_matches(const void* in, std::uint32_t in_bytes) const;
  bool answer_id(void* out, std::uint32_t out_bytes, std::uint32_t* returned) const;
  void reset_pass();

  Room room_;
  Settings settings_;
  Convolver convolver_;
  NoiseStream noise_;
  // A recording's buffers, kept between passes.
  Convolver::Work convolution_;
  std::vector<double> left_, right_, mic_, noise_values_;

  bool is_open_ = false;
  platform::Handle handle_ = 0;
  Stage stage_ = Stage::idle;
  std::int16_t* playback_ = nullptr;
  std::size_t playback_frames_ = 0;
  bool playback_set_ = false;
  std::int16_t* record_ = nullptr;
  std::size_t record_frames_ = 0;
  bool record_set_ = false;
  std::vector<std::int16_t> pending_;  // the recording of the running pass
  std::uint64_t pass_end_ms_ = 0;
  std::uint64_t clock_ms_ = 0;
  std::uint64_t passes_ = 0;
};

}  // namespace sondrel::simroom
