// How the transforms' plans are made, shared by the library's plan cache and the build's
// wisdom maker (tools/make_fft_wisdom.cpp), so that both ask FFTW exactly the same
// questions: the same kinds, flags and scratch arrays. Internal: include only from
// sondrel/frame/fft.cpp and that tool.
//
//   fftw_plan p = sondrel::detail::make_fftw_plan(sondrel::detail::FftKind::r2c_aligned, 8192);
#pragma once

#include <fftw3.h>

#include <cstddef>

namespace sondrel::detail {

// forward/backward: complex, any alignment; r2c/c2r: real, any alignment; the aligned
// kinds are for FFTW's own arrays, and the aligned inverse may overwrite its input.
enum class FftKind { forward, backward, r2c, c2r, r2c_aligned, c2r_aligned };

// A plan of `kind` for `n` points (n >= 1) with FFTW_ESTIMATE, or null when FFTW makes none.
// FFTW_ESTIMATE never touches the scratch arrays, so they are only there to be planned for.
inline fftw_plan make_fftw_plan(FftKind kind, int n) {
  const bool aligned = kind == FftKind::r2c_aligned || kind == FftKind::c2r_aligned;
  const unsigned flags = aligned ? unsigned{FFTW_ESTIMATE} : unsigned{FFTW_ESTIMATE | FFTW_UNALIGNED};
  const auto size = static_cast<std::size_t>(n);
  fftw_complex* a = fftw_alloc_complex(size + 1);
  fftw_complex* b = fftw_alloc_complex(size + 1);
  double* r = fftw_alloc_real(size + 2);
  fftw_plan plan = nullptr;
  switch (kind) {
    case FftKind::forward:
      plan = fftw_plan_dft_1d(n, a, b, FFTW_FORWARD, flags);
      break;
    case FftKind::backward:
      plan = fftw_plan_dft_1d(n, a, b, FFTW_BACKWARD, flags);
      break;
    case FftKind::r2c:
    case FftKind::r2c_aligned:
      plan = fftw_plan_dft_r2c_1d(n, r, a, flags);
      break;
    case FftKind::c2r:
      plan = fftw_plan_dft_c2r_1d(n, a, r, flags);
      break;
    case FftKind::c2r_aligned:
      plan = fftw_plan_dft_c2r_1d(n, a, r, flags | FFTW_DESTROY_INPUT);
      break;
  }
  fftw_free(a);
  fftw_free(b);
  fftw_free(r);
  return plan;
}

// The plans a calibration with the default settings makes: the measurement's complex
// transforms of the complementary pair (8192) and of the alignment signal (9216), the
// simulated room's real convolution, and the analysis and design's aligned real transforms.
struct FftProblem {
  FftKind kind;
  int n;
};
inline constexpr FftProblem built_in_fft_problems[] = {
    {FftKind::forward, 8192}, {FftKind::backward, 8192}, {FftKind::forward, 9216},     {FftKind::backward, 9216},
    {FftKind::r2c, 8192},     {FftKind::c2r, 8192},      {FftKind::r2c_aligned, 8192}, {FftKind::c2r_aligned, 8192},
};

// FFTW's wisdom for built_in_fft_problems, made when the library was built by planning
// them exactly as the library does; empty when the build made none. Importing it spares
// FFTW_ESTIMATE's search (1 to 8 ms a plan) while giving the very plans the search gives
// on the machine that built it. FFTW's choice depends on the processor's instructions, so
// a library carried to another processor takes the building machine's plans where FFTW
// accepts them there (and searches as without wisdom where it refuses them).
const char* built_in_fft_wisdom();

}  // namespace sondrel::detail
