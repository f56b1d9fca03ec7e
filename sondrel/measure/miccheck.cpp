#include "sondrel/measure/miccheck.h"

#include <algorithm>
#include <cmath>

#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"
#include "sondrel/frame/reporter.h"
#include "sondrel/probe/recording_context.h"
#include "sondrel/probe/rprobe.h"

namespace sondrel {

M<double> Miccheck(const M<double>& ListeningLength, const M<double>& SampleRate, const M<double>& ExpectedNoise) {
  Routine r("Source\\Miccheck", 3, 1);
  if (!(ListeningLength.scalar() >= 1)) raise("Miccheck: ListeningLength must be at least one sample.");
  check_budget("Miccheck", "ListeningLength", ListeningLength.scalar(), static_cast<double>(budget::max_signal_samples),
               "samples (87 s at 48 kHz)");

  // One silent sample, padded with silence to the listening length by the probe.
  const M<double> signal = zeros(1, 1);
  set_argcounts(3, 1);
  M<double> Noise;
  {
    RecordingContext context("microphone check");
    Noise = Rprobe(signal, ListeningLength, SampleRate);
  }
  // Column 1, read in place.
  const double* noise = Noise.re_data();
  const index_t n = Noise.rows();

  // The noise it heard, for the flow that judges the loudspeakers' levels against it.
  // The recorded samples are finite, so the largest magnitude is max(abs(Noise)).
  double energy = 0, peak = 0;
  for (index_t k = 0; k < n; ++k) {
    energy += noise[k] * noise[k];
    peak = std::max(peak, std::fabs(noise[k]));
  }
  const M<double> largest(peak);
  reporter().microphone_noise(peak, n > 0 ? std::sqrt(energy / static_cast<double>(n)) : 0);

  // Strict: a peak exactly at the expected noise passes.
  const bool failure = istrue(lt(largest, ExpectedNoise));
  return M<double>(failure ? 1 : 0);
}

}  // namespace sondrel
