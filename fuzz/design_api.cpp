// The typed design API on arbitrary responses: sondrel::design with the default settings
// at 44.1 or 48 kHz on a stereo pair made from the input.
//
// Byte 1 picks the rate (even: 48000, odd: 44100) and byte 2 the way the rest becomes the
// pair: 0, interleaved 16-bit samples (full scale 1); 1, interleaved raw doubles (any bit
// pattern: NaN, Inf, huge, subnormal); otherwise, a plausible room (a direct sound at
// sample 400 and a decaying tail, both channels) with the rest as edits of 4 bytes each
// (position, channel, amplitude) on 8192 samples. The contract: a design whose both banks
// pass their own check and whose every warning is a text in the user's terms, or one
// sondrel::Error in the user's terms. Anything else is a finding.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/harness_support.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/settings.h"

namespace {

using sondrel::fuzz::expect_user_text;
using sondrel::fuzz::finding;

sondrel::ImpulseResponses pair_from(const std::uint8_t* data, std::size_t size, int mode) {
  sondrel::ImpulseResponses p;
  if (mode == 0) {
    for (std::size_t k = 0; k + 4 <= size; k += 4) {
      std::int16_t l = 0, r = 0;
      std::memcpy(&l, data + k, 2);
      std::memcpy(&r, data + k + 2, 2);
      p.left.push_back(l / 32768.0);
      p.right.push_back(r / 32768.0);
    }
  } else if (mode == 1) {
    for (std::size_t k = 0; k + 16 <= size; k += 16) {
      double l = 0, r = 0;
      std::memcpy(&l, data + k, 8);
      std::memcpy(&r, data + k + 8, 8);
      p.left.push_back(l);
      p.right.push_back(r);
    }
  } else {
    constexpr std::size_t n = 8192;
    p.left.assign(n, 0.0);
    p.right.assign(n, 0.0);
    for (std::size_t k = 400; k < n; ++k) {
      const double t = static_cast<double>(k - 400);
      const double tail = std::exp(-t / 300.0) * std::cos(0.05 * t);
      p.left[k] = (k == 400 ? 0.8 : 0.0) + 0.05 * tail;
      p.right[k] = (k == 402 ? 0.7 : 0.0) - 0.04 * tail;
    }
    for (std::size_t k = 0; k + 4 <= size; k += 4) {
      const std::size_t at = (static_cast<std::size_t>(data[k]) | static_cast<std::size_t>(data[k + 1]) << 8) % n;
      const double amplitude = static_cast<std::int8_t>(data[k + 3]) / 64.0;
      ((data[k + 2] & 1) ? p.right : p.left)[at] += amplitude;
    }
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sondrel::fuzz::set_current_input(data, size);
  if (size < 2) return 0;
  sondrel::fuzz::QuietReporter quiet;
  const double rate = (data[0] & 1) ? 44100 : 48000;
  const sondrel::ImpulseResponses pair = pair_from(data + 2, size - 2, data[1] % 3);
  try {
    const sondrel::Settings settings = sondrel::SettingsBuilder().build_at_rate(sondrel::SampleRate{rate});
    const sondrel::Design d = sondrel::design(pair, sondrel::SampleRate{rate}, settings);
    try {
      d.left.bank.check("the left bank");
      d.right.bank.check("the right bank");
    } catch (const sondrel::Error& e) {
      finding("a shipped bank fails its own check", e.text());
    }
    for (const auto& w : d.warnings) expect_user_text(w, "a design warning");
    for (const auto& n : d.notes) expect_user_text(n, "a design note");
  } catch (const sondrel::Error& e) {
    expect_user_text(e.text(), "the design's error");
  } catch (const std::bad_alloc&) {
    finding("out of memory in a design", std::to_string(pair.left.size()) + " samples");
  } catch (const std::exception& e) {
    finding("an exception of another type from the design", e.what());
  }
  return 0;
}
