// The built-in FFTW wisdom may only spare the search for a plan, never change the plan:
// on the machine that runs the tests, every built-in problem and a few others must be
// planned the same from the wisdom as from FFTW_ESTIMATE's own search.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sondrel/frame/detail/fft_plans.h"

namespace {

using sondrel::detail::FftKind;
using sondrel::detail::FftProblem;

std::vector<std::string> plans_of(const std::vector<FftProblem>& problems) {
  std::vector<std::string> out;
  for (const FftProblem& p : problems) {
    fftw_plan plan = sondrel::detail::make_fftw_plan(p.kind, p.n);
    EXPECT_NE(plan, nullptr) << "n = " << p.n;
    if (!plan) continue;
    char* printed = fftw_sprint_plan(plan);
    out.emplace_back(printed);
    fftw_free(printed);
    fftw_destroy_plan(plan);
  }
  return out;
}

TEST(FftWisdom, GivesTheSearchedPlans) {
  std::vector<FftProblem> problems(std::begin(sondrel::detail::built_in_fft_problems),
                                   std::end(sondrel::detail::built_in_fft_problems));
  // Others, where sub-plans of the wisdom could be taken up: they must not change either.
  problems.insert(problems.end(), {{FftKind::forward, 4096},
                                   {FftKind::backward, 18432},
                                   {FftKind::r2c_aligned, 16384},
                                   {FftKind::c2r, 4096},
                                   {FftKind::forward, 12000}});
  fftw_forget_wisdom();
  const std::vector<std::string> searched = plans_of(problems);
  const std::string wisdom = sondrel::detail::built_in_fft_wisdom();
  if (wisdom.empty()) GTEST_SKIP() << "this build has no built-in wisdom";
  fftw_forget_wisdom();
  ASSERT_EQ(fftw_import_wisdom_from_string(wisdom.c_str()), 1) << "FFTW refuses the built-in wisdom";
  EXPECT_EQ(plans_of(problems), searched);
  fftw_forget_wisdom();
}

}  // namespace
