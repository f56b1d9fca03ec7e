#include "sondrel/measure/align2.h"

#include "sondrel/frame/frame.h"
#include "sondrel/measure/inverse_shaping.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/recording_context.h"
#include "sondrel/probe/rprobe.h"

namespace sondrel {

Align2Result Align2(const M<double>& sig1, const M<double>& sig2, const M<double>& GA, const M<double>& GB,
                    const M<double>& delay, const M<double>& Fs, const M<double>& invB, const M<double>& invA,
                    const M<double>& ScaleFactor, const M<double>& Volume) {
  Routine r("Source\\Align2", 10, 2);
  (void)delay;
  RecordingContext context("alignment run");
  check_inverse_shaping("Align2", invB, invA);

  // Twice the signal's length recorded, the shaping filter undone, correlated.
  set_argcounts(3, 1);
  M<double> ResponseA = Rprobe(Volume * ScaleFactor * sig1, M<double>(2.0 * double(sig1.length())), Fs);
  ResponseA = undo_shaping("Align2", invB, invA, ResponseA);
  const M<double> SA = times(fft(ResponseA), GA);

  platform::sleep_ms(1000);

  set_argcounts(3, 1);
  M<double> ResponseB = Rprobe(Volume * ScaleFactor * sig2, M<double>(2.0 * double(sig2.length())), Fs);
  ResponseB = undo_shaping("Align2", invB, invA, ResponseB);
  const M<double> SB = times(fft(ResponseB), GB);

  // The first recorded channel only.
  M<double> ImpulseResponse = rdivide(SA.col(1) + SB.col(1), ScaleFactor);
  ImpulseResponse = real(ifft(ImpulseResponse));

  // The largest magnitude and its first position; Y keeps the peak's sign.
  const Extreme peak = max(abs(ImpulseResponse));
  Align2Result out;
  out.I = peak.index;
  out.Y = ImpulseResponse(Sel(out.I));
  return out;
}

}  // namespace sondrel
