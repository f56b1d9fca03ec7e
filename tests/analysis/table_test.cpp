// The analysis routines in the table that `sondrel call` uses: names, result names and
// the adapters' argument counts.
#include <gtest/gtest.h>

#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/analysis/hanning.h"
#include "sondrel/frame/frame.h"
#include "sondrel/routine_table.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;

// An unknown name throws, so the test fails with that name in its message instead of dereferencing
// a null pointer.
const RoutineEntry& entry(const char* name) {
  const RoutineEntry* e = find_routine(name);
  if (!e) throw std::runtime_error(std::string("no routine ") + name);
  return *e;
}

TEST(AnalysisTable, EveryRoutineAnswersWithItsResultNames) {
  // The vectors are compared whole, so the order of the result names counts as well as their
  // spelling.
  const std::pair<const char*, std::vector<std::string>> routines[] = {{"butter", {"num", "den"}},
                                                                       {"freqz", {"h"}},
                                                                       {"hanning", {"w"}},
                                                                       {"IdealTF", {"ITF"}},
                                                                       {"rfinder", {"xmin", "xmax"}},
                                                                       {"transferfunction", {"TF"}}};
  for (const auto& [name, results] : routines) {
    const RoutineEntry& e = entry(name);
    EXPECT_EQ(e.results, results) << name;
    // Without a requested output count, a routine returns all its named results: two for butter
    // and rfinder, one for the others.
    EXPECT_EQ(e.default_nargout, static_cast<int>(results.size())) << name;
  }
  EXPECT_EQ(entry("transferfunction").inputs.size(), 10u);
}

TEST(AnalysisTable, ButterTakesItsOptionsAfterTheFirstTwoInputs) {
  const RoutineEntry& e = entry("butter");
  // The inputs go in as one list, followed by the number of outputs wanted. What follows the first
  // two inputs must reach butter as its options.
  const Values out = e.run({2.0, 0.5, M<double>::text("high")}, 2);
  const ButterResult direct = butter(2, 0.5, "high");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(identical(out[0], direct.num));
  EXPECT_TRUE(identical(out[1], direct.den));
  EXPECT_TRUE(identical(e.run({3.0, 0.2}, 2)[0], butter(3, 0.2).num));
  const M<double> t = M<double>::text("s");
  // Three options, five inputs in all, are refused.
  EXPECT_THROW_MSG(e.run({2.0, 0.5, M<double>::text("high"), t, t}, 2), "Too many input arguments.");
  // A missing second input raises the error that an empty Wn raises.
  EXPECT_THROW_MSG(e.run({2.0}, 2), "Wn must be a one or two element vector.");
}

// A direct call states its counts through set_argcounts just before it, because they decide
// whether the optional last input is read. Through the table, the length of the input list has to
// give the same result.
TEST(AnalysisTable, FreqzAndHanningSeeTheCountsTheCallerGave) {
  const M<double> b = M<double>::row({1, 1}), a = 1.0, w = M<double>::row({0.5, 1.0});
  set_argcounts(3, 1);
  const M<double> radians = freqz(b, a, w);
  EXPECT_TRUE(identical(entry("freqz").run({b, a, w}, 1)[0], radians));
  set_argcounts(4, 1);
  const M<double> hertz = freqz(b, a, w, 8);
  EXPECT_TRUE(identical(entry("freqz").run({b, a, w, 8.0}, 1)[0], hertz));
  // Were the two responses equal, the comparisons above would pass even if the fourth input were
  // ignored.
  EXPECT_FALSE(identical(radians, hertz));

  set_argcounts(2, 1);
  const M<double> periodic = hanning(6, M<double>::text("periodic"));
  EXPECT_TRUE(identical(entry("hanning").run({6.0, M<double>::text("periodic")}, 1)[0], periodic));
  // The symmetric window is positive at its first sample, so a zero here shows that the sampling
  // input was read.
  EXPECT_EQ(periodic(1), 0.0);
}

}  // namespace
}  // namespace sondrel
