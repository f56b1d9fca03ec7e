#include "sondrel/probe/rprobe.h"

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
// 32767 (halves rounded away from zero).
std::int16_t playback_sample(double x) {
  const double s = std::round((x + 1) * 65535.0 / 2) - 32768;
  return static_cast<std::int16_t>(s);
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

bool supported_rate(const M<double>& rate) {
  return rate.is_scalar() && !rate.is_complex() && (rate(1) == 44100 || rate(1) == 48000);
}

}  // namespace

M<double> Rprobe(const M<double>& signal_in, const M<double>& response_length, const M<double>& Sampling_Rate_in) {
  Routine r("Source\\Rprobe", 3, 1);
  M<double> signal = signal_in;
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
  index_t channels = signal.cols();
  if (channels != 1 && channels != 2) raise("SIGNAL array must be a 1 or 2 dimension row vector.");
  if (signal.is_complex()) raise("Rprobe: the signal must be real.");
  for (index_t k = 1; k <= signal.numel(); ++k)
    if (std::isnan(signal(k))) raise("Rprobe: the signal holds a value that is not a number.");

  // A one-column signal plays on the left; the right is silent.
  if (channels == 1) signal = hcat({signal, zeros(signal.rows(), 1)});

  const index_t samples = signal.rows();
  if (samples < N) signal = vcat({signal, zeros(N - samples, 2)});

  // Clipping to full scale, with one warning for the whole signal.
  const M<double> i_ = find(gt(abs(signal), M<double>(1)));
  if (!i_.isempty()) {
    signal.assign(Sel(i_), sign(signal(Sel(i_))));
    warning("Data clipped during play back.");
  }

  // The buffers: N frames of left and right, and N recorded samples (zero-filled). Only
  // rows 1..N of the signal are played.
  std::vector<std::int16_t> playback(static_cast<std::size_t>(2 * N));
  std::vector<std::int16_t> record(static_cast<std::size_t>(N), 0);
  for (index_t k = 1; k <= N; ++k) {
    playback[static_cast<std::size_t>(2 * (k - 1))] = playback_sample(signal(k, 1));
    playback[static_cast<std::size_t>(2 * (k - 1) + 1)] = playback_sample(signal(k, 2));
  }

  driver_sync_run(playback.data(), static_cast<std::uint32_t>(4 * N), record.data(), static_cast<std::uint32_t>(2 * N));

  // A recording at the 16-bit limits has lost its peaks: the caller's flow decides what
  // to do about it.
  const long clipped = clipped_samples(record.data(), static_cast<long>(N));
  if (clipped > 0) reporter().recording_clipped(recording_context(), clipped, static_cast<long>(N));

  double* out = response.re_data();
  for (index_t k = 0; k < N; ++k) {
    const double s = record[static_cast<std::size_t>(k)];
    out[k] = s;
    out[N + k] = s;
  }
  return rdivide(response, M<double>(32768));
}

}  // namespace sondrel
