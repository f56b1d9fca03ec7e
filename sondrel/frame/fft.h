// Discrete Fourier transforms through FFTW. Plans are made once per length and kind with
// FFTW_ESTIMATE (no timing-chosen plans), under a lock, and then executed without one,
// so the same input always gives bit-identical output on the same machine.
#pragma once

#include <cstddef>
#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Unnormalised forward transform of each column (of the vector, for a row or column),
// zero-padded or cut to n points when n > 0 is given. Always complex.
M<double> fft(const M<double>& x, index_t n = 0);
// Inverse transform, scaled by 1/n. Always complex.
M<double> ifft(const M<double>& x, index_t n = 0);

// Real-input transforms on the caller's own buffers (in and out must not overlap), for code
// that keeps its buffers between transforms, as a driver's convolution does: rdft writes the
// n/2 + 1 non-redundant bins of n real samples; irdft turns such bins back into n samples
// (unnormalised: scale by 1/n).
void rdft(const double* in, cplx* out_half, index_t n);
void irdft(const cplx* in_half, double* out, index_t n);

namespace detail {
// Raw transforms for routines that work on their own buffers (in and out must not
// overlap). Forward and backward are both unnormalised.
void dft(const cplx* in, cplx* out, index_t n, bool inverse);
// Real input: writes the n/2 + 1 non-redundant bins.
void rdft(const double* in, cplx* out_half, index_t n);
// Conjugate-symmetric spectrum given by its n/2 + 1 first bins to n real samples
// (unnormalised).
void irdft(const cplx* in_half, double* out, index_t n);

// Memory aligned as the transforms' vector loads need it, for AlignedVector.
void* aligned_allocate(std::size_t bytes);
void aligned_release(void* p) noexcept;

template <typename T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(aligned_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { aligned_release(p); }
  friend bool operator==(const AlignedAllocator&, const AlignedAllocator&) noexcept { return true; }
};
template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// rdft and irdft for buffers that start an AlignedVector's storage: their plans use
// aligned vector loads, which makes long transforms markedly faster. The numbers agree
// with rdft and irdft to rounding, and are themselves the same run after run. A buffer
// that is not aligned raises the library's error. irdft_aligned overwrites its input
// (it makes no copy).
void rdft_aligned(const double* in, cplx* out_half, index_t n);
void irdft_aligned(cplx* in_half, double* out, index_t n);
}  // namespace detail

}  // namespace sondrel
