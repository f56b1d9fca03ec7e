// Discrete Fourier transforms through FFTW. Plans are made once per length and kind with
// FFTW_ESTIMATE (no timing-chosen plans), under a lock, and then executed without one,
// so the same input always gives bit-identical output on the same machine.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Unnormalised forward transform of each column (of the vector, for a row or column),
// zero-padded or cut to n points when n > 0 is given. Always complex.
M<double> fft(const M<double>& x, index_t n = 0);
// Inverse transform, scaled by 1/n. Always complex.
M<double> ifft(const M<double>& x, index_t n = 0);

namespace detail {
// Raw transforms for routines that work on their own buffers (in and out must not
// overlap). Forward and backward are both unnormalised.
void dft(const cplx* in, cplx* out, index_t n, bool inverse);
// Real input: writes the n/2 + 1 non-redundant bins.
void rdft(const double* in, cplx* out_half, index_t n);
// Conjugate-symmetric spectrum given by its n/2 + 1 first bins to n real samples
// (unnormalised).
void irdft(const cplx* in_half, double* out, index_t n);
}  // namespace detail

}  // namespace sondrel
