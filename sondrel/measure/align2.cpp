/*
 * Plays and records two test signals one after the other and finds the main peak of their combined
 * impulse response. Each recording has its shaping filter undone, is transformed and multiplied by
 * its matched spectrum; the two spectra are then added, divided by ScaleFactor and transformed
 * back. A branch for the usual shapes computes one channel only, the other handles general shapes,
 * and both leave a single column for the shared peak search.
 */
#include "sondrel/measure/align2.h"

#include <vector>

#include "sondrel/frame/frame.h"
#include "sondrel/measure/first_channel.h"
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

  // Twice the signal's length recorded, the shaping filter undone, correlated. On the
  // measurement's own shapes only the first recorded channel, the one used, is computed.
  const M<double> length_a(2.0 * double(sig1.length())), length_b(2.0 * double(sig2.length()));
  M<double> ImpulseResponse;
  // The lengths must agree because the loop below adds the two spectra bin by bin, and ScaleFactor
  // must be a real scalar because it divides as a plain double.
  if (first_channel_applies(static_cast<index_t>(length_a.scalar()), GA) &&
      first_channel_applies(static_cast<index_t>(length_b.scalar()), GB) && length_a.scalar() == length_b.scalar() &&
      ScaleFactor.is_scalar() && !ScaleFactor.is_complex() && !ScaleFactor.is_text()) {
    FirstChannelWork work;
    set_argcounts(3, 1);
    const M<double> ResponseA = Rprobe(Volume * ScaleFactor * sig1, length_a, Fs);
    first_channel_spectrum("Align2", invB, invA, ResponseA, GA, work);
    // Taken out of work before the second recording, which writes its result into the same buffer;
    // first_channel_spectrum resizes that buffer before use.
    const std::vector<cplx> SA = std::move(work.spectrum);

    platform::sleep_ms(1000);

    set_argcounts(3, 1);
    const M<double> ResponseB = Rprobe(Volume * ScaleFactor * sig2, length_b, Fs);
    first_channel_spectrum("Align2", invB, invA, ResponseB, GB, work);
    const std::vector<cplx>& SB = work.spectrum;

    // (SA + SB) ./ ScaleFactor as rdivide gives it for a real divisor.
    const double scale = ScaleFactor.scalar();
    ImpulseResponse = M<double>::complex_zeros(static_cast<index_t>(SA.size()), 1);
    cplx* v = ImpulseResponse.cx_data();
    for (std::size_t k = 0; k < SA.size(); ++k) {
      const cplx x = SA[k] + SB[k];
      v[k] = cplx(x.real() / scale, x.imag() / scale);
    }
  } else {
    set_argcounts(3, 1);
    M<double> ResponseA = Rprobe(Volume * ScaleFactor * sig1, length_a, Fs);
    ResponseA = undo_shaping("Align2", invB, invA, ResponseA);
    // Both columns are transformed here, and column 1 is picked only at the sum.
    const M<double> SA = times(fft(ResponseA), GA);

    platform::sleep_ms(1000);

    set_argcounts(3, 1);
    M<double> ResponseB = Rprobe(Volume * ScaleFactor * sig2, length_b, Fs);
    ResponseB = undo_shaping("Align2", invB, invA, ResponseB);
    const M<double> SB = times(fft(ResponseB), GB);

    // The first recorded channel only.
    ImpulseResponse = rdivide(SA.col(1) + SB.col(1), ScaleFactor);
  }
  ImpulseResponse = real(ifft(ImpulseResponse));

  // The largest magnitude and its first position; Y keeps the peak's sign.
  const Extreme peak = max(abs(ImpulseResponse));
  Align2Result out;
  out.I = peak.index;
  out.Y = ImpulseResponse(Sel(out.I));
  return out;
}

}  // namespace sondrel
