// The promises of a design on rooms made to provoke each hard case: the banks that ship
// keep the boost limits on the grid and through their FIRs, every channel gets a filter,
// the verified distance is reported, and no worse or undefined result passes without a
// warning; the input's refusals and the trimming of a leading delay.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "sondrel/calibration/boost_limits.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/design_input.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/frame/frame.h"
#include "tests/calibration/synthetic_rooms.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

// The bank's boost with the level gain taken out, on the grid, from its response and
// independently of the library's checks: the largest excess over the limit that applies.
double worst_excess_on_grid(const ParallelBank& bank, const std::vector<double>& f, const DesignSettings& d) {
  std::size_t m = 1;  // the bin nearest TransitionF, 1-based
  for (std::size_t k = 2; k <= f.size(); ++k)
    if (std::fabs(f[k - 1] - d.TransitionF.hz) < std::fabs(f[m - 1] - d.TransitionF.hz)) m = k;
  const auto h = bank.response(f);
  double worst = -1e9;
  for (std::size_t k = 0; k < f.size(); ++k) {
    const double boost = 20 * std::log10(std::abs(h[k]) / bank.gain());
    worst = std::max(worst, boost - (k < m ? d.MaxBoostLF.db : d.MaxBoostHF.db));
  }
  return worst;
}

// The same for the exported FIR, through the matrix layer's transform of 8192*8 points.
double worst_excess_of_fir(const ParallelBank& bank, const std::vector<double>& f, const DesignSettings& d,
                           std::size_t taps) {
  const Fir fir = bank_fir(bank, taps);
  const M<double> spectrum = fft(M<double>::col(fir.h), static_cast<index_t>(taps));
  const std::size_t step = taps / 8192;
  std::size_t m = 1;
  for (std::size_t k = 2; k <= f.size(); ++k)
    if (std::fabs(f[k - 1] - d.TransitionF.hz) < std::fabs(f[m - 1] - d.TransitionF.hz)) m = k;
  double worst = -1e9;
  for (std::size_t k = 0; k < f.size(); ++k) {
    const double boost = 20 * std::log10(std::abs(spectrum.z(static_cast<index_t>(k * step + 1))) / bank.gain());
    worst = std::max(worst, boost - (k < m ? d.MaxBoostLF.db : d.MaxBoostHF.db));
  }
  return worst;
}

bool has_warning(const Design& d, const std::string& part) {
  for (const auto& w : d.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

struct RoomCase {
  const char* name;
  std::function<ImpulseResponses()> room;
  int FilterOrder = 20;
  bool expect_redesign = false;
};

class ShippedFilters : public ::testing::TestWithParam<RoomCase> {};

// Every case: both channels ship a finite, stable bank that keeps the limits on the grid
// and through its FIR (0.5 dB tolerance, as documented), with the reported figures at or
// above what the grid shows; a verified distance that is finite; and a warning whenever it
// is worse than before.
TEST_P(ShippedFilters, KeepTheLimitsAndReportAnHonestAfter) {
  const RoomCase& c = GetParam();
  Settings s;
  s.design.FilterOrder = c.FilterOrder;
  const Design d = design(c.room(), SampleRate{48000}, s);
  for (const ChannelDesign* ch : {&d.left, &d.right}) {
    SCOPED_TRACE(ch == &d.left ? "left" : "right");
    EXPECT_NO_THROW(ch->bank.check("shipped"));
    EXPECT_GT(ch->bank.gain(), 0);
    // 0.5 dB: the documented tolerance; 1e-9 dB: rounding of the two computations.
    EXPECT_LE(worst_excess_on_grid(ch->bank, d.frequencies_hz, s.design), boost_tolerance_db + 1e-9);
    EXPECT_LE(worst_excess_of_fir(ch->bank, d.frequencies_hz, s.design, 65536), boost_tolerance_db + 1e-6);
    EXPECT_LE(ch->boost.lf_db, s.design.MaxBoostLF.db + boost_tolerance_db + 1e-9);
    EXPECT_LE(ch->boost.hf_db, s.design.MaxBoostHF.db + boost_tolerance_db + 1e-9);
    ASSERT_TRUE(std::isfinite(ch->distance.verified_db));
    ASSERT_EQ(ch->verified_db.size(), grid_bins);
    if (ch->distance.verified_db > ch->distance.before_db + 0.005) {
      EXPECT_TRUE(has_warning(d, "farther from the target"));
    }
    if (ch->pass_through) {
      EXPECT_TRUE(has_warning(d, "ships without correction"));
    }
  }
  if (c.expect_redesign) {
    EXPECT_GT(d.left.redesigns + d.right.redesigns, 0);
    EXPECT_FALSE(d.notes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rooms, ShippedFilters,
                         ::testing::Values(RoomCase{"synthetic", [] { return test::synthetic_room(); }},
                                           RoomCase{"null_beside_mode", test::null_beside_mode_room, 20, true},
                                           RoomCase{"flat_loudspeaker", [] { return test::dirac_pair(); }},
                                           RoomCase{"late_peak", [] { return test::delayed_room(24000, 48000); }},
                                           RoomCase{"order_64", [] { return test::synthetic_room(); }, 64},
                                           RoomCase{"order_6", [] { return test::synthetic_room(); }, 6}),
                         [](const ::testing::TestParamInfo<RoomCase>& i) { return std::string(i.param.name); });

// A corrected room: the measurement is already the synthetic room run through its own
// correction, so little is left to do; it still ships a filter on both channels and its
// verified distance is no worse than before without a warning.
TEST(DesignLimits, ACorrectedRoomStillShipsAFilter) {
  const Settings s;
  const Design first = design(test::synthetic_room(), SampleRate{48000}, s);
  ImpulseResponses corrected = first.impulse_responses;
  ParallelBank l = first.left.bank, r = first.right.bank;
  l.process(corrected.left, corrected.left);
  r.process(corrected.right, corrected.right);
  const Design again = design(corrected, SampleRate{48000}, s);
  for (const ChannelDesign* ch : {&again.left, &again.right}) {
    EXPECT_TRUE(std::isfinite(ch->distance.verified_db));
    EXPECT_LE(worst_excess_on_grid(ch->bank, again.frequencies_hz, s.design), boost_tolerance_db + 1e-9);
    if (ch->distance.verified_db > ch->distance.before_db + 0.005) {
      EXPECT_TRUE(has_warning(again, "farther from the target"));
    }
  }
}

TEST(DesignInput, TheLeadingDelayIsTrimmedAndNamed) {
  const ImpulseResponses late = test::delayed_room(24000, 48000);
  const DesignInput in = design_input(late, SampleRate{48000}, Settings{});
  EXPECT_EQ(in.left_peak, 24001u);
  EXPECT_EQ(in.trimmed, 23701u);
  ASSERT_EQ(in.responses.left.size(), analysis_samples);
  EXPECT_EQ(in.responses.left[299], late.left[24000]);
  ASSERT_EQ(in.notes.size(), 1u);
  EXPECT_EQ(in.notes[0],
            "trimmed the common leading delay: 23701 samples from the start of both channels (the earlier main "
            "peak, left, now at sample 300)");
  const DesignInput one = design_input(test::delayed_room(300, 8192), SampleRate{48000}, Settings{});
  ASSERT_EQ(one.notes.size(), 1u);
  EXPECT_NE(one.notes[0].find(": 1 sample from"), std::string::npos) << one.notes[0];
  const DesignInput none = design_input(test::delayed_room(200, 8192), SampleRate{48000}, Settings{});
  EXPECT_EQ(none.trimmed, 0u);
  EXPECT_TRUE(none.notes.empty());
}

TEST(DesignInput, ValuesAndPeaksItCannotUseAreRefused) {
  ImpulseResponses spike = test::synthetic_room();
  spike.left[3999] = 1e30;
  EXPECT_THROW_MSG(design(spike, SampleRate{48000}, Settings{}),
                   "the left impulse response holds a value too large for the level arithmetic at sample 4000 "
                   "(1e+30; the design takes magnitudes up to 1e+06, 120 dB above full scale)");
  ImpulseResponses inf = test::synthetic_room();
  inf.right[9] = INFINITY;
  EXPECT_THROW_MSG(design(inf, SampleRate{48000}, Settings{}),
                   "the right impulse response holds a value that is not finite at sample 10");
  ImpulseResponses silent = test::synthetic_room();
  std::fill(silent.right.begin(), silent.right.end(), 0.0);
  EXPECT_THROW_MSG(design(silent, SampleRate{48000}, Settings{}),
                   "the right impulse response is silent: every sample is 0");
  ImpulseResponses apart = test::delayed_room(300, 20000);
  std::fill(apart.right.begin(), apart.right.end(), 0.0);
  apart.right[9999] = 1;
  EXPECT_THROW_MSG(design(apart, SampleRate{48000}, Settings{}),
                   "the main peaks at samples 301 (left) and 10000 (right) lie too far apart for the analysis window: "
                   "with the earlier one at sample 300 the later one may lie at most 6932 samples after it (MaxTime "
                   "0.02 s takes 960 of the 8192 samples the analysis keeps)");
  EXPECT_THROW(design(apart, SampleRate{48000}, Settings{}), DesignInputError);
  ImpulseResponses loud = test::synthetic_room();
  for (double& v : loud.left) v *= 1e5;
  for (double& v : loud.right) v *= 1e-2;
  EXPECT_THROW_HAS(design(loud, SampleRate{48000}, Settings{}), "the left channel is");
}

// 96 kHz designs as at 48 kHz (the rooms are the 48 kHz ones played twice as fast).
TEST(DesignInput, NinetySixKilohertzDesigns) {
  const Design d = design(test::synthetic_room(), SampleRate{96000}, Settings{});
  EXPECT_EQ(d.left.bank.rate().hz(), 96000);
  EXPECT_TRUE(std::isfinite(d.right.distance.verified_db));
}

}  // namespace
}  // namespace sondrel
