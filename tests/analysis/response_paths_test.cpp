// The frequency responses formed directly (exp(i w) once, no temporaries) give the same
// numbers, bit for bit, as the whole-matrix expressions they replace: freqz on a real
// frequency list against the same list stored as complex (which takes the general path),
// and IdealTF untraced against IdealTF traced (which calls freqz and interp1 as routines).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/analysis/idealtf.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;

// The calibration's grid at 48 kHz and 44.1 kHz, with odd extra points: negative, beyond
// Nyquist, exactly at 0 and Fs/2.
M<double> grid(double Fs) {
  M<double> f(1, 4100);
  for (index_t k = 1; k <= 4096; ++k) f(k) = static_cast<double>(k - 1) * Fs / 8192;
  f(4097) = -37.5;
  f(4098) = Fs / 2;
  f(4099) = 0.7 * Fs;
  f(4100) = 1e-300;
  return f;
}

TEST(ResponsePaths, FreqzOfARealListIsTheGeneralPathBitForBit) {
  for (const double Fs : {48000.0, 44100.0}) {
    const M<double> f = grid(Fs);
    M<double> f_complex = f;
    f_complex.make_complex();  // the same values, taken by the general path
    set_argcounts(3, 2);
    const ButterResult high = butter(4, 0.004, {M<double>::text("high")});
    const M<double> cases[][2] = {{high.num, high.den},
                                  {M<double>::row({1, -0.5, 0.25, 2}), M<double>(1.0)},
                                  {M<double>(cplx(1, 1)), M<double>::col({1, -1.9, 0.95})}};
    for (const auto& [b, a] : cases) {
      set_argcounts(4, 1);
      const M<double> direct = freqz(b, a, f, M<double>(Fs));
      set_argcounts(4, 1);
      const M<double> general = freqz(b, a, f_complex, M<double>(Fs));
      EXPECT_TRUE(identical(direct, general));
    }
  }
}

TEST(ResponsePaths, IdealTFUntracedIsTheTracedRoutineBitForBit) {
  struct Case {
    double CornerF, Fs;
  } cases[] = {{40, 48000}, {100, 44100}, {25, 48000}};
  for (const Case& c : cases) {
    const M<double> f = grid(c.Fs);
    const M<double> IdealF = M<double>::row({-100, 1000, c.Fs}), IdealA = M<double>::row({0, -3, -6});
    const M<double> direct = IdealTF(M<double>(c.CornerF), M<double>(c.Fs), f, IdealF, IdealA);
    M<double> traced;
    {
      test::RecordingReporter quiet;  // takes the trace lines
      set_trace(true);
      traced = IdealTF(M<double>(c.CornerF), M<double>(c.Fs), f, IdealF, IdealA);
      set_trace(false);
    }
    EXPECT_TRUE(identical(direct, traced));
  }
  // A curve interp1 refuses is refused as before.
  EXPECT_THROW_MSG(
      IdealTF(M<double>(40), M<double>(48000), grid(48000), M<double>::row({0, 0, 48000}), M<double>::row({0, -3, -6})),
      "interp1: the sample points must be strictly increasing.");
}

}  // namespace
}  // namespace sondrel
