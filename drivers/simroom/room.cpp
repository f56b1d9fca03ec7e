// The built-in room and rooms read from WAV files.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/biquad.h"

namespace sondrel::simroom {

namespace {

constexpr double two_pi = 6.28318530717958647692;
constexpr double speed_of_sound = 343.0;  // m/s

// Runs one section of the loudspeaker's response over h, from rest.
void run_section(const Biquad& section, std::vector<double>& h) { BiquadFilter(section).process(std::span<double>(h)); }

// What sets one loudspeaker and its place in the room apart.
struct Loudspeaker {
  double level;            // linear
  double bass_corner;      // Hz, second-order roll-off (Q 0.7)
  double crossover_dip_f;  // Hz
  double crossover_dip_db;
  double tweeter_shelf_f;  // Hz
  double tweeter_shelf_db;
  double distance;  // m, loudspeaker to microphone
  // Early reflections: extra path length (m) and reflection factor.
  double reflection_path[4];
  double reflection_factor[4];
  // How strongly the loudspeaker excites each room mode (sign: which side of a node).
  double mode_coupling[5];
};

struct Mode {
  double f, q, boost_db;
};

constexpr Mode room_modes[5] = {{34.3, 8, 6}, {41.8, 7, 5}, {71.5, 6, 5}, {102.9, 6, 3}, {143.0, 5, 2}};
constexpr double room_length_s = 0.070;  // duration of each impulse response
constexpr double fade_fraction = 0.3;    // the last part faded out with a half cosine
constexpr double builtin_mic_gain = 0.5;

constexpr Loudspeaker left_speaker = {1.0,
                                      55.0,
                                      2200.0,
                                      -3.0,
                                      5000.0,
                                      2.0,
                                      2.40,
                                      {0.9, 1.8, 1.3, 3.6},
                                      {0.6, 0.5, 0.55, 0.45},
                                      {1.0, 1.0, 1.0, 1.0, 1.0}};
constexpr Loudspeaker right_speaker = {0.944,
                                       62.0,
                                       2400.0,
                                       -4.0,
                                       5000.0,
                                       1.5,
                                       2.55,
                                       {0.9, 1.8, 2.2, 3.6},
                                       {0.6, 0.5, 0.55, 0.45},
                                       {1.0, -1.0, 0.8, 1.0, -0.7}};

std::vector<double> speaker_response(const Loudspeaker& s, double fs) {
  const std::size_t n = static_cast<std::size_t>(std::lround(room_length_s * fs));
  std::vector<double> h(n, 0.0);
  // The paths: direct sound after the distance delay, reflections, room modes.
  const auto arrival = [&](double path) { return static_cast<std::size_t>(std::lround(path / speed_of_sound * fs)); };
  const std::size_t t0 = arrival(s.distance);
  h[t0] += 1.0 / s.distance;
  for (int k = 0; k < 4; ++k) {
    const double path = s.distance + s.reflection_path[k];
    const std::size_t t = arrival(path);
    if (t < n) h[t] += s.reflection_factor[k] / path;
  }
  for (int m = 0; m < 5; ++m) {
    // A decaying cosine whose spectrum peaks near boost_db above the direct sound.
    const Mode& mode = room_modes[m];
    const double r = std::exp(-two_pi / 2 * mode.f / (mode.q * fs));
    const double amplitude = 2 * (1 - r) * (std::pow(10.0, mode.boost_db / 20) - 1) / s.distance;
    const double w = two_pi * mode.f / fs;
    for (std::size_t t = t0; t < n; ++t) {
      const double k = static_cast<double>(t - t0);
      h[t] += s.mode_coupling[m] * amplitude * std::pow(r, k) * std::cos(w * k);
    }
  }
  // The loudspeaker: band-pass with a bass roll-off, a crossover dip and the tweeter's shelf.
  const SampleRate rate{fs};
  run_section(Biquad::highpass(Hertz{s.bass_corner}, 0.7, rate), h);
  run_section(Biquad::lowpass(Hertz{std::min(20000.0, 0.45 * fs)}, 0.7, rate), h);
  run_section(Biquad::peak(Hertz{s.crossover_dip_f}, 2.0, Decibels{s.crossover_dip_db}, rate), h);
  run_section(Biquad::high_shelf(Hertz{s.tweeter_shelf_f}, Decibels{s.tweeter_shelf_db}, rate), h);
  for (double& v : h) v *= s.level;
  // The tail faded out, so that the response ends at zero.
  const std::size_t fade = static_cast<std::size_t>(std::lround(fade_fraction * static_cast<double>(n)));
  for (std::size_t k = 0; k < fade; ++k) {
    const double x = static_cast<double>(k + 1) / static_cast<double>(fade);
    h[n - fade + k] *= 0.5 * (1 + std::cos(two_pi / 2 * x));
  }
  return h;
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const noexcept { sf_close(f); }
};

}  // namespace

Room builtin_room(double rate) {
  if (rate != 44100 && rate != 48000)
    throw std::invalid_argument("the built-in room is made for 44100 or 48000 Hz, not " + std::to_string(rate));
  Room room;
  room.rate = rate;
  room.left = speaker_response(left_speaker, rate);
  room.right = speaker_response(right_speaker, rate);
  room.mic_gain = builtin_mic_gain;
  return room;
}

Room room_from_wav(const std::string& path, double rate) {
  const std::string name = "the room file " + path;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) throw std::invalid_argument(name + " does not exist");
  if (std::filesystem::is_directory(status)) throw std::invalid_argument(name + " is a directory");
  // Checked before opening: a FIFO would block the open until a writer came.
  if (!std::filesystem::is_regular_file(status))
    throw std::invalid_argument(name + " is " + (std::filesystem::is_fifo(status) ? "a FIFO" : "a special file") +
                                ", not a regular file");
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) throw std::invalid_argument(name + " cannot be read as a sound file: " + sf_strerror(nullptr));
  if (info.frames <= 0) throw std::invalid_argument(name + " holds no samples");
  if (info.channels != 2)
    throw std::invalid_argument(name + " has " + std::to_string(info.channels) +
                                " channel(s); a room needs two (1: left loudspeaker to microphone, 2: right)");
  if (rate == own_rate) rate = static_cast<double>(info.samplerate);
  if (static_cast<double>(info.samplerate) != rate)
    throw std::invalid_argument(name + " is at " + std::to_string(info.samplerate) + " Hz, but the routine runs at " +
                                std::to_string(static_cast<long>(rate)) + " Hz");
  // Ten seconds of response is far beyond any listening room; refuse a longer file rather
  // than build transforms of its length.
  if (info.frames > static_cast<sf_count_t>(10 * rate))
    throw std::invalid_argument(name + " is too long for an impulse response (over 10 s)");
  const std::size_t frames = static_cast<std::size_t>(info.frames);
  std::vector<double> interleaved(2 * frames);
  const sf_count_t got = sf_readf_double(file.get(), interleaved.data(), info.frames);
  if (got != info.frames) throw std::invalid_argument(name + " could not be read to its end");
  Room room;
  room.rate = rate;
  room.left.resize(frames);
  room.right.resize(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    room.left[k] = interleaved[2 * k];
    room.right[k] = interleaved[2 * k + 1];
    if (!std::isfinite(room.left[k]) || !std::isfinite(room.right[k]))
      throw std::invalid_argument(name + " holds a value that is not finite");
  }
  room.mic_gain = 1.0;
  return room;
}

}  // namespace sondrel::simroom
