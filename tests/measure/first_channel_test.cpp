// The impulse and alignment measurements compute only the recorded channel they use when the
// inputs have a measurement's shapes, and the general element-wise path otherwise. Both must
// give the same values bit for bit: the design downstream amplifies any rounding change.
// The general path is reached with the same numbers stored another way (a real matrix
// instead of a complex one with zero imaginary parts), which changes no operand.
#include <gtest/gtest.h>

#include <ostream>

#include "drivers/simroom/simroom.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/probe/platform.h"
#include "tests/measure/measure_fixture.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

// The calibration's shaping and its inverse, with sequences of 2048 (the smallest length
// whose error estimate can be read) framed by 64 silent samples.
test::Calibration shaped() {
  return test::Calibration(11, 64, M<double>::row({0.7, -0.28}), M<double>(1), M<double>(1 / 0.7),
                           M<double>::row({1, -0.4}));
}

// The same numbers as a complex value (zero imaginary parts) and as a real one.
M<double> as_complex(const M<double>& real_values) {
  M<double> z = real_values;
  z.make_complex();
  return z;
}

// A fresh built-in room with its noise, the same for every run.
simroom::SimRoom noisy_room() {
  const simroom::Room room = simroom::builtin_room(48000);
  return simroom::SimRoom(room, simroom::room_settings(room));
}

struct GetImpulseCase {
  const char* name;
  bool real_matched;   // GA, GB: the real parts of the matched spectra
  bool complex_taper;  // rc: the taper as complex values
};

std::ostream& operator<<(std::ostream& os, const GetImpulseCase& c) { return os << c.name; }

class FirstChannelPasses : public ::testing::TestWithParam<GetImpulseCase> {};

TEST_P(FirstChannelPasses, EqualTheGeneralPathBitForBit) {
  const GetImpulseCase& c = GetParam();
  const test::Calibration cal = shaped();
  const M<double> GA = c.real_matched ? real(cal.conj.GA) : cal.conj.GA;
  const M<double> GB = c.real_matched ? real(cal.conj.GB) : cal.conj.GB;
  // The first-channel path: matched spectra complex, the taper a real row.
  const M<double> fast_GA = c.real_matched ? as_complex(GA) : GA, fast_GB = c.real_matched ? as_complex(GB) : GB;
  // The general path: the same numbers stored as the other kind.
  const M<double> general_rc = c.complex_taper ? as_complex(cal.rc) : cal.rc;

  auto run = [&](const M<double>& ga, const M<double>& gb, const M<double>& rc) {
    simroom::SimRoom room = noisy_room();
    platform::Installation inst(room);
    // Goal 0 dB: all four passes run, so the error reads rows of every pass.
    return GetImpulse(M<double>(0), M<double>(0), M<double>(0), M<double>(0.5), M<double>(1), cal.sig.LTestSig1,
                      cal.sig.LTestSig2, cal.sig.RTestSig1, cal.sig.RTestSig2, M<double>(cal.G), M<double>(48000),
                      cal.invB, cal.invA, ga, gb, M<double>(0), rc, M<double>(4));
  };
  const GetImpulseResult fast = run(fast_GA, fast_GB, cal.rc);
  const GetImpulseResult general = run(GA, GB, general_rc);
  EXPECT_TRUE(test::identical(fast.ImpulseResponse, general.ImpulseResponse));
  EXPECT_EQ(fast.Lerror.scalar(), general.Lerror.scalar());
  EXPECT_EQ(fast.Rerror.scalar(), general.Rerror.scalar());
  EXPECT_GT(fast.Lerror.scalar(), 0);  // an error was read, not the start value
}

INSTANTIATE_TEST_SUITE_P(Storage, FirstChannelPasses,
                         ::testing::Values(GetImpulseCase{"real_matched_spectra", true, false},
                                           GetImpulseCase{"complex_taper", false, true}),
                         [](const ::testing::TestParamInfo<GetImpulseCase>& p) { return std::string(p.param.name); });

TEST(FirstChannelAlignment, EqualsTheGeneralPathBitForBit) {
  const test::Calibration cal = shaped();
  const M<double> GA = real(cal.align_conj.GA), GB = real(cal.align_conj.GB);
  auto run = [&](const M<double>& ga, const M<double>& gb) {
    simroom::SimRoom room = noisy_room();
    platform::Installation inst(room);
    return Align2(cal.sig.LTestSig1, cal.sig.LTestSig2, ga, gb, M<double>(0), M<double>(48000), cal.invB, cal.invA,
                  M<double>(0.8), M<double>(0.5));
  };
  const Align2Result fast = run(as_complex(GA), as_complex(GB));
  const Align2Result general = run(GA, GB);
  EXPECT_EQ(fast.I.scalar(), general.I.scalar());
  EXPECT_EQ(fast.Y.scalar(), general.Y.scalar());
}

}  // namespace
}  // namespace sondrel
