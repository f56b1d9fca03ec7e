// Writes the library's built-in FFTW wisdom as a C++ source file:
//
//   make_fft_wisdom OUTPUT.cpp
//
// It plans every built-in problem exactly as the library plans it, exports FFTW's wisdom,
// and then proves the wisdom harmless before it writes it: the built-in problems planned
// again from the imported wisdom must give the same plans, and so must a set of other
// problems planned with and without it. Where any check fails, OUTPUT.cpp holds empty
// wisdom and the library plans as it would without (a note on standard error says why).
#include <fftw3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sondrel/frame/detail/fft_plans.h"

namespace {

using sondrel::detail::FftKind;
using sondrel::detail::FftProblem;

// Problems outside the built-in list, to show that the wisdom changes no other plan.
constexpr FftProblem other_problems[] = {
    {FftKind::forward, 4096},     {FftKind::backward, 16384},    {FftKind::forward, 9000},
    {FftKind::r2c, 4096},         {FftKind::c2r, 16384},         {FftKind::r2c_aligned, 65536},
    {FftKind::c2r_aligned, 4096}, {FftKind::r2c_aligned, 16384}, {FftKind::forward, 65536},
    {FftKind::backward, 18432},   {FftKind::c2r_aligned, 16384}, {FftKind::forward, 1},
};

// Each problem's plan as FFTW prints it; empty for a problem it makes no plan of.
template <std::size_t N>
std::vector<std::string> plans_of(const FftProblem (&problems)[N]) {
  std::vector<std::string> out;
  for (const FftProblem& p : problems) {
    fftw_plan plan = sondrel::detail::make_fftw_plan(p.kind, p.n);
    std::string text;
    if (plan) {
      char* printed = fftw_sprint_plan(plan);
      text = printed;
      fftw_free(printed);
      fftw_destroy_plan(plan);
    }
    out.push_back(text);
  }
  return out;
}

std::string made_wisdom(std::string& why) {
  fftw_forget_wisdom();
  const std::vector<std::string> searched = plans_of(sondrel::detail::built_in_fft_problems);
  char* exported = fftw_export_wisdom_to_string();
  if (!exported) {
    why = "FFTW exported no wisdom";
    return {};
  }
  const std::string wisdom = exported;
  fftw_free(exported);

  fftw_forget_wisdom();
  const std::vector<std::string> others_without = plans_of(other_problems);

  fftw_forget_wisdom();
  if (!fftw_import_wisdom_from_string(wisdom.c_str())) {
    why = "FFTW refused its own wisdom";
    return {};
  }
  if (plans_of(sondrel::detail::built_in_fft_problems) != searched) {
    why = "the wisdom gave other plans for the built-in problems";
    return {};
  }
  fftw_forget_wisdom();
  if (!fftw_import_wisdom_from_string(wisdom.c_str()) || plans_of(other_problems) != others_without) {
    why = "the wisdom changed the plans of other problems";
    return {};
  }
  for (const std::string& plan : searched)
    if (plan.empty()) {
      why = "FFTW made no plan of a built-in problem";
      return {};
    }
  return wisdom;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fft_wisdom OUTPUT.cpp\n");
    return 2;
  }
  std::string why;
  const std::string wisdom = made_wisdom(why);
  if (wisdom.empty()) std::fprintf(stderr, "make_fft_wisdom: no built-in wisdom: %s\n", why.c_str());
  if (wisdom.find(")wisdom\"") != std::string::npos) {
    std::fprintf(stderr, "make_fft_wisdom: the wisdom holds the source's delimiter\n");
    return 1;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Made by tools/make_fft_wisdom.cpp when the library was built; do not edit.\n"
               "#include \"sondrel/frame/detail/fft_plans.h\"\n\n"
               "const char* sondrel::detail::built_in_fft_wisdom() {\n"
               "  return R\"wisdom(%s)wisdom\";\n"
               "}\n",
               wisdom.c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
