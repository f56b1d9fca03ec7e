// The work budget behind `sondrel call`: each routine refuses an input over its limit
// before the work starts, naming the input, the limit and the value; and the limits admit
// everything the settings let a calibration ask for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sondrel/calibration/settings.h"
#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"
#include "sondrel/routine_table.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using Md = M<double>;

// Calls a routine through the table, as a caller by name would, with the entry's default number of
// results. An unknown name throws its own text, so a misspelt routine in the table of cases can't
// pass for a refusal.
Values run(const std::string& routine, const Values& in) {
  const RoutineEntry* entry = find_routine(routine);
  if (!entry) throw std::runtime_error("no routine " + routine);
  return entry->run(in, entry->default_nargout);
}

// One refused call. The text is the whole message, so a change to a limit, an argument's name or
// the way a number is printed has to be matched here.
struct Refusal {
  const char* routine;
  Values inputs;
  const char* text;
};

TEST(Budget, EachRoutineRefusesWorkOverItsLimitBeforeStarting) {
  test::RecordingReporter quiet;
  const Md pair{{1, 1}, {1, -1}};
  // Four response values at four frequencies, shared by the invfreqz cases so that the one
  // argument over its limit differs from row to row.
  const Md g = Md::row({1, 0.9, 0.5, 0.2}), w = Md::row({0, 1, 2, 3});
  // An empty matrix keeps a place in the positional list: GetImpulse reads GolayLength as its 10th
  // input and MaxSamples as its 18th.
  const Md none;
  // Inputs such as 1e12 samples would need terabytes if the work began first. Values print in full
  // up to 1e12 here, but 1e300 prints as 1e+300. For polystab the limit is on the order, one less
  // than the length: 548 coefficients give 547.
  const Refusal cases[] = {
      {"Golay", {Md(27)}, "Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not 27."},
      {"Golay", {Md(INFINITY)}, "Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not Inf."},
      {"GolayConj", {pair, Md(1e12)}, "GolayConj: len_gth must be at most 1048576 samples, not 1000000000000."},
      {"shaper", {Md(1), Md(1), Md(2), pair, Md(1e9)}, "shaper: pad must be at most 4194304 samples, not 1000000000."},
      {"shaper",
       {Md(1), Md(1), Md(1e300), pair, Md(0)},
       "shaper: GolayLength must be at most 4194304 samples, not 1e+300."},
      {"rcos", {Md(1e7)}, "rcos: num must be at most 1048576 steps, not 10000000."},
      {"Rprobe",
       {Md::row({0, 0}), Md(9216000), Md(48000)},
       "Rprobe: response_length must be at most 4194304 frames (87 s at 48 kHz), not 9216000."},
      {"Miccheck",
       {Md(1e9), Md(48000), Md(0)},
       "Miccheck: ListeningLength must be at most 4194304 samples (87 s at 48 kHz), not 1000000000."},
      {"GetImpulse",
       {Md(0), Md(0), Md(1), Md(1), Md(1), none, none, none, none, Md(4096), Md(48000), Md(1), Md(1), none, none, Md(0),
        none, Md(2000)},
       "GetImpulse: MaxSamples must be at most 1000 passes, not 2000."},
      {"GetImpulse",
       {Md(0), Md(0), Md(1), Md(1), Md(1), none, none, none, none, Md(1e9), Md(48000), Md(1), Md(1), none, none, Md(0),
        none, Md(2)},
       "GetImpulse: GolayLength must be at most 2097152 samples, not 1000000000."},
      {"polystab", {Md::ones(1, 548)}, "polystab: the order of a must be at most 256, not 547."},
      {"hanning", {Md(1e12)}, "hanning: n must be at most 4194304 samples, not 1000000000000."},
      {"freqz",
       {Md::row({1, 0.5}), Md::row({1, -0.3}), Md(1e7)},
       "freqz: N must be at most 1048576 points, not 10000000."},
      {"invfreqz",
       {g, w, Md(1), Md(1), none, Md(1e9), Md(0)},
       "invfreqz: iter must be at most 100 (the iteration limit), not 1000000000."},
      {"invfreqz", {g, w, Md(2000), Md(1)}, "invfreqz: nb must be at most 64 (the numerator's order), not 2000."},
      {"invfreqz",
       {g, w, Md::text("complex"), Md(1), Md(1000)},
       "invfreqz: na must be at most 64 (the denominator's order), not 1000."},
      {"DesignChannel",
       {Md(1), Md(0), Md(1), Md(1), Md(1), Md(1), Md(1), Md(1e6), Md(-2), Md(2), Md(1), Md::text("L")},
       "DesignChannel: FilterOrder must be at most 64, not 1000000."},
      {"solvecorrection",
       {Md(1), Md(1), Md(1), Md(1), Md(300), Md(6), Md(3), Md(1e6), Md(40), Md(1), Md(2), Md(0), Md(48000), Md(-2),
        Md(2), Md(200), Md(30), Md(16000)},
       "solvecorrection: FilterOrder must be at most 64, not 1000000."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine);
    EXPECT_THROW_MSG(run(c.routine, c.inputs), c.text);
  }
}

TEST(Budget, AdmitsEverythingTheSettingsAllow) {
  // The largest value each setting allows, and the largest its routines then ask for.
  const auto hi = [](const std::string& key) {
    for (const SettingInfo& s : setting_list())
      if (s.key == key) return s.hi;
    // The failure has to be recorded here, because the 0.0 returned next would satisfy each upper
    // bound below and hide a renamed key.
    ADD_FAILURE() << "no setting " << key;
    return 0.0;
  };
  const double golay = hi("GolayLength");
  // This limit is an exponent, so it is raised to a length first: 20 gives 1048576.
  EXPECT_LE(golay, std::ldexp(1.0, static_cast<int>(budget::max_golay_log_length)));
  // The tighter bound on GolayLength: with GolayConj's limit of 1048576, doubling leaves room for
  // a setting of at most 524288.
  EXPECT_LE(2 * golay, static_cast<double>(budget::max_transform_length));  // GolayConj(pair, 2 GolayLength)
  EXPECT_LE(2 * golay, static_cast<double>(budget::max_signal_samples));    // each pass's recording
  EXPECT_LE(hi("ListeningLength"), static_cast<double>(budget::max_signal_samples));
  EXPECT_LE(hi("MaxSamples"), budget::max_measurement_passes);
  EXPECT_LE(hi("FilterOrder"), budget::max_filter_order);
}

// Limits are inclusive: a value equal to the limit must run to the end, and the result's size
// shows that the full amount was computed.
TEST(Budget, TheLimitsThemselvesAreAdmitted) {
  test::RecordingReporter quiet;
  // A taper of n steps has n + 1 points, both ends included, hence one more than 2^20.
  EXPECT_EQ(run("rcos", {Md(budget::max_taper_steps)})[0].numel(), (1 << 20) + 1);
  EXPECT_EQ(run("freqz", {Md::row({1, 0.5}), Md(1), Md(static_cast<double>(budget::max_response_points))})[0].numel(),
            budget::max_response_points);
  EXPECT_EQ(run("hanning", {Md(static_cast<double>(budget::max_signal_samples))})[0].numel(),
            budget::max_signal_samples);
}

}  // namespace
}  // namespace sondrel
