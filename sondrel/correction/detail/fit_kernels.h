// The real fit's hot loops on plain arrays, built a second time for processors with AVX2:
// four frequencies per instruction where the portable loops take two.
//
//   detail::FitArrays x{...};                 // the fit's arrays and OM's columns
//   if (detail::fit_uses_avx2()) {
//     const bool plain = detail::avx2::jacobian_factors(x);
//     ...
//   }
//
//   // In a test, the portable loops on this thread whatever the processor offers:
//   detail::PortableFitKernels portable;
//
// IEEE additions, multiplications, divisions and comparisons round the same whatever the
// vector width, so every kernel computes exactly the values of the portable loops in
// sondrel/correction/invfreqz.cpp: the same operations on the same operands, in the same
// order. The running sums keep the four lanes of detail::OrderedSum (detail/ordered_sums.h):
// a four-lane accumulator over terms j..j+3 is the pair of two-lane accumulators lo
// (terms j, j+1) and hi (terms j+2, j+3). The kernels' unit is compiled with AVX2 but
// without FMA and without contraction, so no product is ever fused into a sum. Where a
// quotient needs the general complex division, the kernels only report it (a `false`
// result); the caller then mends those frequencies with the portable code, as before.
//
// So every processor gives the same bits; only the speed differs. The kernels exist only
// where the build can make them (x86-64 with GCC or Clang: SONDREL_FIT_AVX2_KERNELS) and
// run only where the processor has AVX2.
#pragma once

#include <cstddef>

namespace sondrel::detail {

// Rows of S (or of the Jacobian) per tile of the fused normal equations; column c of a
// tile starts at tile + c * fit_tile_rows, Sy is column n = na + nb.
inline constexpr std::ptrdiff_t fit_tile_rows = 256;

// One real fit's arrays over its L frequencies. `omr[k]` and `omi[k]` are the real and
// imaginary parts of OM's row k+1, exp(-i k w), for k < max(na + 1, nb).
struct FitArrays {
  std::ptrdiff_t L = 0, na = 0, nb = 0;                      // frequencies, denominator order, numerator coefficients
  const double *gr = nullptr, *gi = nullptr, *wf = nullptr;  // target and square roots of the weights
  const double* const* omr = nullptr;
  const double* const* omi = nullptr;
  double *Ar = nullptr, *Ai = nullptr, *qA = nullptr;  // A(w) and |A|^2 of the last evaluation
  double *GCr = nullptr, *GCi = nullptr;               // the model B/A of the last evaluation
  double *Pr = nullptr, *Pi = nullptr;                 // 1/A
  double *Qr = nullptr, *Qi = nullptr;                 // GC/A
};

// A model with real coefficients: a(1..a_terms) and b(1..b_terms), real parts, and the
// imaginary parts of the first ones (every other imaginary part is 0).
struct RealCoefficients {
  std::ptrdiff_t a_terms = 0, b_terms = 0;
  const double* a = nullptr;
  const double* b = nullptr;
  double a0i = 0, b0i = 0;
};

// Whether the fit takes the AVX2 kernels on the calling thread: they are built in, the
// processor has AVX2 (asked once), and no PortableFitKernels lives on the thread.
bool fit_uses_avx2();

// Whether the AVX2 kernels could run here at all (built in and the processor has AVX2).
bool avx2_fit_kernels_available();

// While one lives on a thread, the fit takes its portable loops on that thread: for
// checking that the kernels change nothing. Not part of the library's interface.
class PortableFitKernels {
 public:
  PortableFitKernels() : before_(active()) { active() = true; }
  ~PortableFitKernels() { active() = before_; }
  PortableFitKernels(const PortableFitKernels&) = delete;
  PortableFitKernels& operator=(const PortableFitKernels&) = delete;

  static bool& active() noexcept {
    thread_local bool on = false;
    return on;
  }

 private:
  bool before_;
};

namespace avx2 {

// The rows of the weighted equation-error design: the real (imaginary) parts of the
// frequencies j0 <= j < j1 of every column of S and of Sy into rows first + j of the tile.
void equation_error_rows(const FitArrays& x, std::ptrdiff_t j0, std::ptrdiff_t j1, std::ptrdiff_t first, double* tile,
                         bool imaginary);

// The rows of the weighted Jacobian of B/A at the last evaluation (P and Q made), the same way.
void jacobian_rows(const FitArrays& x, std::ptrdiff_t j0, std::ptrdiff_t j1, std::ptrdiff_t first, double* tile,
                   bool imaginary);

// The products of every column pair l <= k of the tile's n + 1 columns (k < n, and each
// column k with column n) over its first `count` rows (a multiple of 4), added to the
// running sums: four lanes each, R(k, l) at sums + 4 (k (k + 1) / 2 + l), Vd(k) at
// sums + 4 (n (n + 1) / 2 + k).
void add_tile(const double* tile, std::ptrdiff_t n, double* sums, std::ptrdiff_t count);

// P = 1/A and Q = GC/A with the plain quotients at every frequency; false where some
// frequency needs the general division (P and Q there are to be mended).
bool jacobian_factors(const FitArrays& x);

// A, |A|^2 and GC = B/A with the plain quotients stored at every frequency and the
// criterion sum ((GC - g) wf)^2 over both parts, in the library's order, into
// *criterion; false (the criterion not set) where some frequency needs the general
// division.
bool evaluate(const FitArrays& x, const RealCoefficients& c, double* criterion);

}  // namespace avx2

}  // namespace sondrel::detail
