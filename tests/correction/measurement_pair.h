// A realistic 48 kHz calibration case, synthesised: the inputs of solvecorrection for a
// pair of loudspeakers in a room. Shared by the correction tests and the benchmark.
//
// Grid: bin k = 1..4096 of an 8192-point transform, f(k) = (k-1)*48000/8192 Hz and
// w(k) = pi*(k-1)/4096 rad/sample.
//
// Each measured magnitude (linear, as transferfunction delivers it, bin 1 = 0) is the
// product of
//   - a bass roll-off: a fourth-order Butterworth high-pass magnitude at `bass_hz`,
//     1/sqrt(1 + (bass_hz/f)^8);
//   - room modes: bumps of `gain_db` at `mode_hz`, Gaussian in octaves with the width
//     `octaves` (peaks and dips);
//   - a treble tilt of `tilt_db_per_octave` above 1 kHz and a fourth-order low-pass
//     magnitude at 20 kHz;
//   - an overall level.
// The left and right loudspeakers differ slightly in every one of these. The target ITF
// is flat at 0 dB with the low roll-off of the ideal target: second-order Butterworth
// high-pass magnitude at CornerF = 40 Hz times fourth-order at 20 Hz (analog forms).
#pragma once

#include <cmath>
#include <vector>

#include "sondrel/frame/frame.h"

namespace sondrel::test {

struct RoomMode {
  double mode_hz, gain_db, octaves;
};

struct SpeakerModel {
  double level;
  double bass_hz;
  std::vector<RoomMode> modes;
  double tilt_db_per_octave;
};

inline double speaker_magnitude(const SpeakerModel& s, double f) {
  if (f <= 0) return 0;
  double db = 0;
  for (const RoomMode& m : s.modes) {
    const double x = std::log2(f / m.mode_hz) / m.octaves;
    db += m.gain_db * std::exp(-0.5 * x * x);
  }
  if (f > 1000) db += s.tilt_db_per_octave * std::log2(f / 1000);
  const double bass = 1 / std::sqrt(1 + std::pow(s.bass_hz / f, 8));
  const double treble = 1 / std::sqrt(1 + std::pow(f / 20000, 8));
  return s.level * bass * treble * std::pow(10.0, db / 20);
}

// The 18 inputs of solvecorrection, in calling order.
struct CorrectionCase {
  M<double> ITF, LTF, RTF, f;
  double TransitionF = 300, MaxBoostLF = 6, MaxBoostHF = 3, FilterOrder = 20, CornerF = 40;
  M<double> w;
  double iter = 2, wMaxGrpDelay = 0, Fs = 48000;
  double minbiquadvalue = -2, maxbiquadvalue = 2 - 1.0 / 16384;
  double AveFreq = 200, LFLimit = 30, HFLimit = 16000;
};

inline SpeakerModel left_speaker() {
  return {0.82,
          48,
          {{56, 8, 0.08},
           {97, -7, 0.10},
           {180, 5, 0.12},
           {430, -4, 0.15},
           {1300, 2.5, 0.30},
           {3300, -3, 0.25},
           {9000, 2, 0.3}},
          -1.2};
}
inline SpeakerModel right_speaker() {
  return {0.70,
          52,
          {{58, 6.5, 0.09},
           {101, -8, 0.09},
           {170, 4, 0.14},
           {460, -3, 0.2},
           {1200, 3, 0.25},
           {3600, -2.5, 0.3},
           {8000, 1.5, 0.4}},
          -1.5};
}

inline CorrectionCase realistic_case() {
  CorrectionCase c;
  const index_t L = 4096;
  c.f = M<double>(1, L);
  c.w = M<double>(1, L);
  c.ITF = M<double>(1, L);
  c.LTF = M<double>(L, 1);
  c.RTF = M<double>(L, 1);
  const SpeakerModel left = left_speaker(), right = right_speaker();
  for (index_t k = 1; k <= L; ++k) {
    const double f = static_cast<double>(k - 1) * 48000.0 / 8192.0;
    c.f(k) = f;
    c.w(k) = pi * static_cast<double>(k - 1) / 4096.0;
    if (f > 0) {
      const double hp2 = 1 / std::sqrt(1 + std::pow(40 / f, 4));
      const double hp4 = 1 / std::sqrt(1 + std::pow(20 / f, 8));
      c.ITF(k) = hp2 * hp4;
    }
    c.LTF(k) = speaker_magnitude(left, f);
    c.RTF(k) = speaker_magnitude(right, f);
  }
  return c;
}

}  // namespace sondrel::test
