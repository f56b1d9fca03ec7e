// The design with its channels on two threads against the same design on one thread: the
// same Design bit for bit (banks, curves, figures, the solver's results, warnings, notes),
// the same events in the same order. On two threads the verified analyses of the first
// banks are made beside their checks, and taken only for the banks they were made of.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"
#include "tests/calibration/synthetic_rooms.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;

// The same double, NaN included (its bits).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult same_values(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values against " << b.size();
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!same_bits(a[k], b[k]))
      return ::testing::AssertionFailure() << "value " << k << ": " << a[k] << " against " << b[k];
  return ::testing::AssertionSuccess();
}

void expect_same_bank(const ParallelBank& a, const ParallelBank& b) {
  EXPECT_TRUE(same_bits(a.direct(), b.direct()));
  EXPECT_TRUE(same_bits(a.gain(), b.gain()));
  ASSERT_EQ(a.sections().size(), b.sections().size());
  for (std::size_t i = 0; i < a.sections().size(); ++i) {
    const Biquad &x = a.sections()[i], &y = b.sections()[i];
    EXPECT_TRUE(same_values({x.b0, x.b1, x.b2, x.a0, x.a1, x.a2}, {y.b0, y.b1, y.b2, y.a0, y.a1, y.a2}))
        << "section " << i + 1;
  }
}

void expect_same_channel(const ChannelDesign& a, const ChannelDesign& b) {
  expect_same_bank(a.bank, b.bank);
  EXPECT_TRUE(same_values({a.window.xmin, a.window.xmax, a.verified_window.xmin, a.verified_window.xmax},
                          {b.window.xmin, b.window.xmax, b.verified_window.xmin, b.verified_window.xmax}));
  EXPECT_TRUE(same_values(a.measured, b.measured));
  EXPECT_TRUE(same_values(a.normalised_db, b.normalised_db));
  EXPECT_TRUE(same_values(a.wanted_db, b.wanted_db));
  EXPECT_TRUE(same_values(a.predicted_db, b.predicted_db));
  EXPECT_TRUE(same_values(a.verified_db, b.verified_db));
  EXPECT_TRUE(same_values({a.distance.before_db, a.distance.after_db, a.distance.verified_db,
                           a.distance.seed_verified_db, a.boost.lf_db, a.boost.hf_db},
                          {b.distance.before_db, b.distance.after_db, b.distance.verified_db,
                           b.distance.seed_verified_db, b.boost.lf_db, b.boost.hf_db}));
  EXPECT_EQ(a.attempts, b.attempts);
  EXPECT_EQ(a.redesigns, b.redesigns);
  EXPECT_EQ(a.pass_through, b.pass_through);
  EXPECT_EQ(a.method, b.method);
  EXPECT_EQ(a.coefficients, b.coefficients);
}

void expect_same_design(const Design& a, const Design& b) {
  EXPECT_TRUE(same_values(a.target, b.target));
  {
    SCOPED_TRACE("left");
    expect_same_channel(a.left, b.left);
  }
  {
    SCOPED_TRACE("right");
    expect_same_channel(a.right, b.right);
  }
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(a.warnings, b.warnings);
  const SolveCorrectionResult &x = a.solver, &y = b.solver;
  for (const auto& [p, q] : {std::pair{&x.LA, &y.LA},
                             {&x.LB, &y.LB},
                             {&x.LK, &y.LK},
                             {&x.RA, &y.RA},
                             {&x.RB, &y.RB},
                             {&x.RK, &y.RK},
                             {&x.LGain, &y.LGain},
                             {&x.RGain, &y.RGain},
                             {&x.LResponse, &y.LResponse},
                             {&x.RResponse, &y.RResponse},
                             {&x.LTF2, &y.LTF2},
                             {&x.RTF2, &y.RTF2}})
    EXPECT_TRUE(identical(*p, *q));
}

// What one design call did: its Design or its error, and every event in the order sent.
struct Outcome {
  std::optional<Design> design;
  std::string error;
  std::vector<std::string> events;
};

Outcome design_with(const ImpulseResponses& ir, const Settings& s, bool one_thread) {
  Outcome r;
  Progress p;
  p.warning = [&](std::string_view t) { r.events.push_back("warning: " + std::string(t)); };
  p.display = [&](std::string_view t) { r.events.push_back("display: " + std::string(t)); };
  p.note = [&](std::string_view t) { r.events.push_back("note: " + std::string(t)); };
  std::optional<detail::OneThreadForChannels> one;
  if (one_thread) one.emplace();
  try {
    r.design = design(ir, SampleRate{48000}, s, p);
  } catch (const Error& e) {
    r.error = e.text();
  }
  return r;
}

struct Case {
  const char* name;
  std::function<ImpulseResponses()> room;
  int FilterOrder = 20;
  double max_boost_db = 6;  // MaxBoostLF and MaxBoostHF
  bool trace = false;       // the routines' trace lines as displays
};

// Rooms whose designs report: one whose channels are designed again (notes, redesigns),
// a late main peak, six sections (traced: both channels' trace lines as displays, in
// order), and one held to no boost at all. (run_two_channels' own tests hold the error that wins.)
TEST(DesignThreads, TwoThreadsGiveOneThreadsDesignAndEvents) {
  const Case cases[] = {
      {"synthetic", [] { return test::synthetic_room(); }},
      {"null beside a mode", test::null_beside_mode_room},
      {"late peak", [] { return test::delayed_room(24000, 48000); }},
      {"six sections", [] { return test::synthetic_room(); }, 6},
      {"no boost beside a mode", test::null_beside_mode_room, 20, 0},
      {"six sections, traced", [] { return test::synthetic_room(); }, 6, 6, true},
  };
  std::size_t displays = 0, notes = 0;
  for (const Case& c : cases) {
    for (const DesignMethod method : {DesignMethod::seed, DesignMethod::refined}) {
      SCOPED_TRACE(std::string(c.name) + (method == DesignMethod::seed ? ", seed" : ", refined"));
      Settings s;
      s.design.method = method;
      s.design.FilterOrder = c.FilterOrder;
      s.design.MaxBoostLF = s.design.MaxBoostHF = Decibels{c.max_boost_db};
      const ImpulseResponses ir = c.room();
      set_trace(c.trace);
      const Outcome one = design_with(ir, s, true), two = design_with(ir, s, false);
      set_trace(false);
      EXPECT_EQ(two.error, one.error);
      EXPECT_EQ(two.events, one.events);
      ASSERT_TRUE(one.design.has_value()) << one.error;
      ASSERT_TRUE(two.design.has_value()) << two.error;
      expect_same_design(*one.design, *two.design);
      for (const std::string& e : one.events) displays += e.rfind("display: ", 0) == 0;
      notes += one.design->notes.size();
    }
  }
  // The order is checked only where there is one.
  EXPECT_GT(displays, 0u) << "the traced design shows nothing";
  EXPECT_GT(notes, 0u) << "no room is designed again any more";
}

}  // namespace
}  // namespace sondrel
