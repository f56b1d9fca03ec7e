/*
 * Derives a response's window start from its peak, and its taper length from a time and the
 * sampling rate.
 */
#include "sondrel/analysis/rfinder.h"

#include "sondrel/frame/frame.h"

namespace sondrel {

RfinderResult rfinder(const M<double>& data, const M<double>& /*reflect*/, const M<double>& MaxTime,
                      const M<double>& Fs) {
  Routine r("math/rfinder", 4, 2);
  RfinderResult out;
  r.step(1);
  out.xmin = max(abs(data)).index;
  r.step(2);
  // A peak at sample 100 gives 65; one at 37 or earlier gives 2.
  out.xmin = max(out.xmin - 35, 2);
  r.step(3);
  out.xmax = round(Fs * MaxTime);
  r.step(4);
  return out;
}

}  // namespace sondrel
