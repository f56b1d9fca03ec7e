#include "sondrel/analysis/idealtf.h"

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

M<double> IdealTF(const M<double>& CornerF, const M<double>& Fs, const M<double>& f, const M<double>& IdealF,
                  const M<double>& IdealA) {
  Routine r("math/IdealTF", 5, 1);
  const M<double> high = M<double>::text("high");
  r.step(1);
  set_argcounts(3, 2);
  ButterResult design = butter(2, CornerF / (Fs / 2), {high});
  M<double> BITF1 = design.num, AITF1 = design.den;
  r.step(2);
  set_argcounts(4, 1);
  M<double> ITF1 = freqz(BITF1, AITF1, f, Fs);
  r.step(3);
  set_argcounts(3, 2);
  design = butter(4, 0.5 * CornerF / (Fs / 2), {high});
  BITF1 = design.num;
  AITF1 = design.den;
  r.step(4);
  set_argcounts(4, 1);
  ITF1 = times(ITF1, freqz(BITF1, AITF1, f, Fs));
  r.step(5);
  M<double> ITF2 = interp1(IdealF, IdealA, f, "linear");
  r.step(6);
  ITF2 = power(10.0, ITF2 / 20);
  r.step(7);
  return abs(times(ITF1, ITF2));
}

}  // namespace sondrel
