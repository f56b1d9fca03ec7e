#include "sondrel/measure/miccheck.h"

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
  Noise = Noise.col(1);

  // The noise it heard, for the flow that judges the loudspeakers' levels against it.
  double energy = 0;
  for (index_t k = 1; k <= Noise.numel(); ++k) energy += Noise(k) * Noise(k);
  const double peak = max(abs(Noise)).value.scalar();
  reporter().microphone_noise(peak, Noise.numel() > 0 ? std::sqrt(energy / static_cast<double>(Noise.numel())) : 0);

  // Strict: a peak exactly at the expected noise passes.
  const bool failure = istrue(lt(max(abs(Noise)).value, ExpectedNoise));
  return M<double>(failure ? 1 : 0);
}

}  // namespace sondrel
