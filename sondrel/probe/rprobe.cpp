#include "sondrel/probe/rprobe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"
#include "sondrel/frame/reporter.h"
#include "sondrel/probe/recording_context.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel {

namespace {

// The 16-bit playback sample of a value in [-1, 1]: -1 gives -32768, 0 gives 0, 1 gives
// 32767 (halves rounded away from zero): round((x + 1) * 65535 / 2) - 32768. The scaled
// value lies in [0, 65535], where that rounding is its whole part, plus one from a half
// on (the fraction v - whole is exact there).
std::int16_t playback_sample(double x) {
  const double v = (x + 1) * 65535.0 / 2;
  const long whole = static_cast<long>(v);
  const long rounded = whole + (v - static_cast<double>(whole) >= 0.5 ? 1 : 0);
  return static_cast<std::int16_t>(rounded - 32768);
}

// N: the response length truncated toward zero. The largest length is the one whose
// playback buffer (4 bytes a frame) a 32-bit byte count can still give.
index_t frame_count(const M<double>& response_length) {
  const double n = response_length.scalar();
  if (!(n >= 0) || !(n < double(UINT32_MAX / 4) + 1))
    raise("Rprobe: response_length must be a non-negative number of frames.");
  check_budget("Rprobe", "response_length", std::trunc(n), static_cast<double>(budget::max_signal_samples),
               "frames (87 s at 48 kHz)");
  return static_cast<index_t>(std::trunc(n));
}

// A value beyond full scale clipped to it (sign(x) for |x| > 1); NaN is refused before.
double within_full_scale(double x) { return std::fabs(x) > 1 ? (x > 0 ? 1.0 : -1.0) : x; }

bool supported_rate(const M<double>& rate) {
  return rate.is_scalar() && !rate.is_complex() && (rate(1) == 44100 || rate(1) == 48000);
}

}  // namespace

M<double> Rprobe(const M<double>& signal_in, const M<double>& response_length, const M<double>& Sampling_Rate_in) {
  Routine r("Source\\Rprobe", 3, 1);
  const M<double>& signal = signal_in;
  M<double> Sampling_Rate = Sampling_Rate_in;

  // The response, N-by-2.
  if (r.nargin() < 2) raise("Not enough input arguments supplied.");
  const index_t N = frame_count(response_length);
  M<double> response = zeros(N, 2);
  if (r.nargin() == 2) Sampling_Rate = M<double>(44100);

  if (!supported_rate(Sampling_Rate)) {
    Sampling_Rate = M<double>(44100);
    // The text as formatted: its "\n" is a line break.
    warning("Sample Rate not supported: 44100 or 48000 KHz only.\n         Sampling Rate defaulted to 44100 KHz.");
  }

  // Every matrix value has exactly two dimensions, so the dimension check always passes.
  const index_t channels = signal.cols();
  if (channels != 1 && channels != 2) raise("SIGNAL array must be a 1 or 2 dimension row vector.");
  if (signal.is_complex()) raise("Rprobe: the signal must be real.");
  const index_t samples = signal.rows();
  const double* x = signal.re_data();
  bool clipping = false;
  for (index_t k = 0; k < signal.numel(); ++k) {
    if (std::isnan(x[k])) raise("Rprobe: the signal holds a value that is not a number.");
    clipping = clipping || std::fabs(x[k]) > 1;
  }

  // A one-column signal plays on the left and the right is silent; a shorter signal is
  // padded with silence. Values beyond full scale are clipped to it, with one warning for
  // the whole signal (rows past N included).
  if (clipping) warning("Data clipped during play back.");

  // The buffers: N frames of left and right, and N recorded samples (zero-filled). Only
  // rows 1..N of the signal are played.
  std::vector<std::int16_t> playback(static_cast<std::size_t>(2 * N));
  std::vector<std::int16_t> record(static_cast<std::size_t>(N), 0);
  const std::int16_t silence = playback_sample(0.0);
  const index_t played = std::min(samples, N);
  const double* left = x;
  const double* right = channels == 2 ? x + samples : nullptr;
  for (index_t k = 0; k < N; ++k) {
    const bool sounding = k < played;
    playback[static_cast<std::size_t>(2 * k)] = sounding ? playback_sample(within_full_scale(left[k])) : silence;
    playback[static_cast<std::size_t>(2 * k + 1)] =
        sounding && right ? playback_sample(within_full_scale(right[k])) : silence;
  }

  driver_sync_run(playback.data(), static_cast<std::uint32_t>(4 * N), record.data(), static_cast<std::uint32_t>(2 * N));

  // A recording at the 16-bit limits has lost its peaks: the caller's flow decides what
  // to do about it.
  const long clipped = clipped_samples(record.data(), static_cast<long>(N));
  if (clipped > 0) reporter().recording_clipped(recording_context(), clipped, static_cast<long>(N));

  // The recorded channel in both columns, s / 32768.
  double* out = response.re_data();
  for (index_t k = 0; k < N; ++k) {
    const double s = record[static_cast<std::size_t>(k)] / 32768.0;
    out[k] = s;
    out[N + k] = s;
  }
  return response;
}

}  // namespace sondrel
