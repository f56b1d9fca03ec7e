/*
 * Runs one-dimensional transforms through FFTW with plans shared by the whole process. The matrix
 * calls go through transform, which copies each column (or the single row) into a work buffer of n
 * points and passes it to detail::dft; the pointer calls go straight to their detail counterparts.
 * Each detail transform checks the length, fetches the plan for its kind and length from the one
 * PlanCache, then executes it on the arrays it was given. The lock therefore covers planning but
 * not execution.
 */
#include "sondrel/frame/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "sondrel/frame/detail/fft_plans.h"
#include "sondrel/frame/error.h"

namespace sondrel {

namespace {

using Kind = detail::FftKind;

class PlanCache {
 public:
  ~PlanCache() {
    for (auto& [key, plan] : plans_) fftw_destroy_plan(plan);
  }

  fftw_plan get(Kind kind, index_t n) {
    // FFTW's planner must not run in two threads at once, so the lookup, the wisdom import and the
    // planning share this lock. Executing a finished plan needs no lock.
    std::lock_guard<std::mutex> hold(lock_);
    auto key = std::make_pair(kind, n);
    auto it = plans_.find(key);
    if (it != plans_.end()) return it->second;
    if (!wisdom_tried_) {
      // The build's wisdom, before the first plan: wisdom that this FFTW refuses (another
      // version, or a processor without the instructions it names) is forgotten whole, and
      // every plan is searched for as without it.
      wisdom_tried_ = true;
      const char* wisdom = detail::built_in_fft_wisdom();
      if (*wisdom != '\0' && !fftw_import_wisdom_from_string(wisdom)) fftw_forget_wisdom();
    }
    // The cast to int cannot overflow: the transforms that call get run check_length first, which
    // caps n at 2^30.
    fftw_plan plan = detail::make_fftw_plan(kind, static_cast<int>(n));
    if (!plan) raise("fft: no transform plan could be made for length " + std::to_string(n) + ".");
    plans_.emplace(key, plan);
    return plan;
  }

 private:
  std::mutex lock_;
  bool wisdom_tried_ = false;
  std::map<std::pair<Kind, index_t>, fftw_plan> plans_;
};

// Never destroyed: helper threads may still run transforms while the process ends (the
// system frees the plans with the process).
PlanCache& cache() {
  static PlanCache* const plans = new PlanCache;
  return *plans;
}

void check_length(index_t n) {
  if (n < 1) raise("fft: the transform length must be a positive integer, not " + std::to_string(n) + ".");
  if (n > (index_t(1) << 30)) raise("fft: a transform of " + std::to_string(n) + " points cannot be held.");
}

M<double> transform(const M<double>& x, index_t n, bool inverse) {
  if (n < 0) check_length(n);
  // A row is transformed along the row; anything else column by column.
  const bool as_row = x.rows() == 1 && x.cols() > 1;
  const index_t len = as_row ? x.cols() : x.rows();
  const index_t cols = as_row ? 1 : x.cols();
  if (n == 0) n = len;
  // Reached when the input has no rows and no n was given: a 0x3 input yields a 0x3 complex result
  // instead of failing check_length.
  if (n == 0) return M<double>::complex_zeros(x.rows(), x.cols());
  check_length(n);
  M<double> out = as_row ? M<double>::complex_zeros(1, n) : M<double>::complex_zeros(n, cols);
  std::vector<cplx> in(static_cast<std::size_t>(n));
  // With len 3 and n 5, three samples are copied and the last two stay zero; with len 5 and n 3,
  // the last two samples are dropped.
  const index_t keep = std::min(len, n);
  for (index_t c = 0; c < cols; ++c) {
    std::fill(in.begin(), in.end(), cplx(0.0));
    if (x.is_complex()) {
      const cplx* src = x.cx_data() + c * len;
      std::copy(src, src + keep, in.begin());
    } else {
      const double* src = x.re_data() + c * len;
      for (index_t k = 0; k < keep; ++k) in[static_cast<std::size_t>(k)] = src[k];
    }
    cplx* o = out.cx_data() + c * n;
    detail::dft(in.data(), o, n, inverse);
    // The backward transform is unscaled: {1, 1} goes forward to {2, 0} and back to {2, 2}, and
    // dividing by n = 2 restores {1, 1}.
    if (inverse) {
      const double len_n = static_cast<double>(n);
      for (index_t k = 0; k < n; ++k) o[k] /= len_n;
    }
  }
  return out;
}

}  // namespace

namespace detail {

void dft(const cplx* in, cplx* out, index_t n, bool inverse) {
  check_length(n);
  fftw_plan plan = cache().get(inverse ? Kind::backward : Kind::forward, n);
  // The new-array form of execute lets one cached plan serve different buffers. The casts rely on
  // cplx being laid out as fftw_complex is, two consecutive doubles.
  fftw_execute_dft(plan, reinterpret_cast<fftw_complex*>(const_cast<cplx*>(in)), reinterpret_cast<fftw_complex*>(out));
}

void rdft(const double* in, cplx* out_half, index_t n) {
  check_length(n);
  fftw_plan plan = cache().get(Kind::r2c, n);
  fftw_execute_dft_r2c(plan, const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out_half));
}

// Reads n / 2 + 1 bins, which is 5 for n = 8 and 4 for n = 7. The copy is allocated on each call,
// a cost irdft_aligned avoids by giving up its input.
void irdft(const cplx* in_half, double* out, index_t n) {
  check_length(n);
  fftw_plan plan = cache().get(Kind::c2r, n);
  // The complex-to-real transform overwrites its input: work on a copy.
  std::vector<cplx> copy(in_half, in_half + n / 2 + 1);
  fftw_execute_dft_c2r(plan, reinterpret_cast<fftw_complex*>(copy.data()), out);
}

void* aligned_allocate(std::size_t bytes) {
  // Asking for at least one byte means a null result can only be a failure, which is reported as
  // bad_alloc, as containers expect of an allocator.
  void* p = fftw_malloc(bytes == 0 ? 1 : bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void aligned_release(void* p) noexcept { fftw_free(p); }

namespace {

void require_aligned(const void* p) {
  // FFTW reports 0 for an address aligned as its vector instructions need. A plan made for aligned
  // arrays may crash on others, so this has to run before execution.
  if (fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))) != 0)
    raise("fft: a buffer of the aligned transforms is not aligned.");
}

}  // namespace

void rdft_aligned(const double* in, cplx* out_half, index_t n) {
  check_length(n);
  require_aligned(in);
  require_aligned(out_half);
  fftw_plan plan = cache().get(Kind::r2c_aligned, n);
  fftw_execute_dft_r2c(plan, const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out_half));
}

void irdft_aligned(cplx* in_half, double* out, index_t n) {
  check_length(n);
  require_aligned(in_half);
  require_aligned(out);
  fftw_plan plan = cache().get(Kind::c2r_aligned, n);
  fftw_execute_dft_c2r(plan, reinterpret_cast<fftw_complex*>(in_half), out);
}

}  // namespace detail

M<double> fft(const M<double>& x, index_t n) { return transform(x, n, false); }
M<double> ifft(const M<double>& x, index_t n) { return transform(x, n, true); }

void rdft(const double* in, cplx* out_half, index_t n) { detail::rdft(in, out_half, n); }
void irdft(const cplx* in_half, double* out, index_t n) { detail::irdft(in_half, out, n); }

}  // namespace sondrel
