// What the measurement tests share: the calibration's signals for a sequence length,
// a simulated room with a known impulse response, and a driver wrapper that logs the
// sleeps and the device opens in order.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "drivers/simroom/simroom.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/probe/platform.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"

namespace sondrel::test {

// The shaped test signals and matched spectra of a calibration.
struct Calibration {
  double G = 0;  // GolayLength
  double pad = 0;
  M<double> B, A, invB, invA;
  ShaperResult sig;
  GolayConjResult conj;        // for GetImpulse: 2G points
  GolayConjResult align_conj;  // for Align2: twice the signals' length, 2(G + 2 pad)
  M<double> rc;

  // Sequences of 2^log_length samples framed by `pad` silent samples, shaped by B/A.
  Calibration(int log_length, double pad_samples, M<double> b = M<double>(1), M<double> a = M<double>(1),
              M<double> inv_b = M<double>(1), M<double> inv_a = M<double>(1))
      : pad(pad_samples), B(std::move(b)), A(std::move(a)), invB(std::move(inv_b)), invA(std::move(inv_a)) {
    const M<double> pair = Golay(M<double>(log_length));
    G = static_cast<double>(pair.rows());
    sig = shaper(B, A, M<double>(G), pair, M<double>(pad));
    conj = GolayConj(pair, M<double>(2 * G));
    align_conj = GolayConj(pair, M<double>(2 * (G + 2 * pad)));
    rc = (cos(pi * colon(0, 1.0 / 9, 1)) + 1) / 2;
  }

  GetImpulseResult measure(double max_db_error, double max_samples, double volume = 1, double scale = 1,
                           const M<double>& f = M<double>(0), const M<double>& corner = M<double>(0),
                           const M<double>& delay = M<double>(0), double fs = 48000) const {
    return GetImpulse(f, corner, M<double>(max_db_error), M<double>(volume), M<double>(scale), sig.LTestSig1,
                      sig.LTestSig2, sig.RTestSig1, sig.RTestSig2, M<double>(G), M<double>(fs), invB, invA, conj.GA,
                      conj.GB, delay, rc, M<double>(max_samples));
  }

  Align2Result align(bool left, double volume = 1, double scale = 1, const M<double>& delay = M<double>(0)) const {
    return Align2(left ? sig.LTestSig1 : sig.RTestSig1, left ? sig.LTestSig2 : sig.RTestSig2, align_conj.GA,
                  align_conj.GB, delay, M<double>(48000), invB, invA, M<double>(scale), M<double>(volume));
  }
};

// A room with given responses, microphone gain and latency, at 48 kHz.
inline simroom::Room room_of(std::vector<double> left, std::vector<double> right, double mic_gain) {
  simroom::Room room;
  room.rate = 48000;
  room.left = std::move(left);
  room.right = std::move(right);
  room.mic_gain = mic_gain;
  return room;
}

inline simroom::Settings quiet(long latency) {
  simroom::Settings s;
  s.noise_rms = 0;
  s.latency = latency;
  return s;
}

// Forwards to a driver and logs the sleeps (ms) and opens (as 0) in order.
class LoggingDriver : public platform::Driver {
 public:
  explicit LoggingDriver(platform::Driver& inner) : inner_(inner) {}
  platform::Handle open(std::string_view name, const platform::OpenFlags& flags) override {
    events.push_back(0);
    return inner_.open(name, flags);
  }
  bool control(platform::Handle h, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
               std::uint32_t out_bytes, std::uint32_t* returned) override {
    return inner_.control(h, code, in, in_bytes, out, out_bytes, returned);
  }
  bool close(platform::Handle h) override { return inner_.close(h); }
  void sleep(std::uint32_t ms) override {
    events.push_back(ms);
    inner_.sleep(ms);
  }
  long long count(std::uint32_t what) const {
    long long n = 0;
    for (auto e : events) n += e == what;
    return n;
  }
  std::vector<std::uint32_t> events;

 private:
  platform::Driver& inner_;
};

// A simulated room installed for the fixture's lifetime, with a sleep and open log.
struct InstalledRoom {
  simroom::SimRoom room;
  LoggingDriver logger{room};
  platform::Installation installation{logger};
  InstalledRoom(simroom::Room r, simroom::Settings s) : room(std::move(r), s) {}
};

// c * h shifted by `shift` samples into an n-row column.
inline M<double> shifted(const std::vector<double>& h, double c, index_t shift, index_t n) {
  M<double> out = zeros(n, 1);
  for (std::size_t k = 0; k < h.size(); ++k)
    if (shift + static_cast<index_t>(k) < n) out(shift + static_cast<index_t>(k) + 1) = c * h[k];
  return out;
}

}  // namespace sondrel::test
