#include "sondrel/measure/getimpulse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/inverse_shaping.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/recording_context.h"
#include "sondrel/probe/rprobe.h"

namespace sondrel {

namespace {

// One recording of a pass: the played signal's recording with the shaping filter
// undone, transformed and multiplied by the matched spectrum.
M<double> correlated_spectrum(const M<double>& level, const M<double>& signal, const M<double>& length,
                              const M<double>& Fs, const M<double>& invB, const M<double>& invA,
                              const M<double>& matched) {
  platform::sleep_ms(1000);
  set_argcounts(3, 1);
  M<double> recording = Rprobe(level * signal, length, Fs);
  recording = undo_shaping("GetImpulse", invB, invA, recording);
  return times(fft(recording), matched);
}

// The error of one loudspeaker over the passes' dB spectra so far (one row a pass).
M<double> pass_error(const M<double>& spectra_db, double passes) {
  const M<double> read = spectra_db(span(8, 3250));
  return max(rdivide(1.96 * stdM(read), M<double>(std::sqrt(passes)))).value;
}

}  // namespace

GetImpulseResult GetImpulse(const M<double>& f, const M<double>& CornerF, const M<double>& MaxdBerror,
                            const M<double>& Volume, const M<double>& ScaleFactor, const M<double>& Sig1,
                            const M<double>& Sig2, const M<double>& Sig3, const M<double>& Sig4,
                            const M<double>& GolayLength, const M<double>& Fs, const M<double>& invB,
                            const M<double>& invA, const M<double>& GA, const M<double>& GB, const M<double>& delay,
                            const M<double>& rc_in, const M<double>& MaxSamples) {
  Routine r("math/GetImpulse", 18, 3);
  (void)f;
  (void)CornerF;
  (void)delay;

  const double G = GolayLength.scalar();
  if (!(G >= 1) || G != std::floor(G)) raise("GetImpulse: GolayLength must be a positive integer.");
  // Each pass records 2 GolayLength frames.
  check_budget("GetImpulse", "GolayLength", G, static_cast<double>(budget::max_signal_samples / 2), "samples");
  const double goal = MaxdBerror.scalar();
  if (!std::isfinite(goal)) raise("GetImpulse: MaxdBerror must be a finite number of dB.");
  // With no pass the mean would divide by zero and give an undefined response that
  // looks like a result: refuse it.
  const double max_passes = MaxSamples.scalar();
  if (!(max_passes > 0)) raise("GetImpulse: MaxSamples must be positive: no pass would run.");
  check_budget("GetImpulse", "MaxSamples", max_passes, budget::max_measurement_passes, "passes");
  check_inverse_shaping("GetImpulse", invB, invA);

  r.step(1);
  GetImpulseResult out;
  out.Lerror = MaxdBerror + 1;
  out.Rerror = MaxdBerror + 1;
  const M<double> rc = vcat({rc_in, rc_in});
  double N = 0;
  const index_t rows = static_cast<index_t>(2 * G);
  out.ImpulseResponse = zeros(rows, 2);
  const M<double> length = M<double>(2 * G);
  const M<double> level = Volume * ScaleFactor;
  M<double> tempL, tempR;

  r.step(2);
  while (N < max_passes && out.Rerror.scalar() > goal && out.Lerror.scalar() > goal) {
    r.step(3);
    RecordingContext context("pass " + std::to_string(static_cast<long long>(N) + 1));
    const M<double> SA = correlated_spectrum(level, Sig1, length, Fs, invB, invA, GA);
    const M<double> SB = correlated_spectrum(level, Sig2, length, Fs, invB, invA, GB);
    const M<double> SC = correlated_spectrum(level, Sig3, length, Fs, invB, invA, GA);
    const M<double> SD = correlated_spectrum(level, Sig4, length, Fs, invB, invA, GB);

    // Only the first recorded channel is used.
    r.step(4);
    M<double> TempImpulseResponse = hcat({SA.col(1) + SB.col(1), SC.col(1) + SD.col(1)});
    TempImpulseResponse = real(ifft(TempImpulseResponse));

    r.step(5);
    out.ImpulseResponse = out.ImpulseResponse + TempImpulseResponse;

    // The last ten samples of each column tapered for the error estimate.
    r.step(6);
    const index_t L = TempImpulseResponse.rows();
    M<double> temp = vcat(
        {TempImpulseResponse(span(1, L - 10), c_p), times(TempImpulseResponse(span(L - 9, L), c_p), transpose(rc))});

    r.step(7);
    temp = fft(temp);
    temp = transpose(temp(span(1, static_cast<index_t>(G)), c_p));

    r.step(8);
    const M<double> rowL = 20 * log10(abs(temp.row_at(1)));
    const M<double> rowR = 20 * log10(abs(temp.row_at(2)));
    if (N == 0) {
      tempL = rowL;
      tempR = rowR;
    } else {
      tempL = vcat({tempL, rowL});
      tempR = vcat({tempR, rowR});
      out.Lerror = pass_error(tempL, N + 1);
      out.Rerror = pass_error(tempR, N + 1);
    }

    r.step(9);
    N = N + 1;
    // Progress for a host that shows it; no error exists before the second pass.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    reporter().measurement_pass(static_cast<int>(N), static_cast<int>(std::min(max_passes, 2147483647.0)),
                                N < 2 ? nan : out.Lerror.scalar(), N < 2 ? nan : out.Rerror.scalar());
  }

  r.step(10);
  out.ImpulseResponse = rdivide(out.ImpulseResponse, M<double>(N));
  return out;
}

}  // namespace sondrel
