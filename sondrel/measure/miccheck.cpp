#include "sondrel/measure/miccheck.h"

#include "sondrel/frame/frame.h"
#include "sondrel/probe/rprobe.h"

namespace sondrel {

M<double> Miccheck(const M<double>& ListeningLength, const M<double>& SampleRate, const M<double>& ExpectedNoise) {
  Routine r("Source\\Miccheck", 3, 1);
  if (!(ListeningLength.scalar() >= 1)) raise("Miccheck: ListeningLength must be at least one sample.");

  // One silent sample, padded with silence to the listening length by the probe.
  const M<double> signal = zeros(1, 1);
  set_argcounts(3, 1);
  M<double> Noise = Rprobe(signal, ListeningLength, SampleRate);
  Noise = Noise.col(1);

  // Strict: a peak exactly at the expected noise passes.
  const bool failure = istrue(lt(max(abs(Noise)).value, ExpectedNoise));
  return M<double>(failure ? 1 : 0);
}

}  // namespace sondrel
