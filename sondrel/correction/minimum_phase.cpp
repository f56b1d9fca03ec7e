#include "sondrel/correction/minimum_phase.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

struct Buffers {
  detail::AlignedVector<double> re, seq;
  detail::AlignedVector<cplx> half;
};

// A call on more than 2^16 bins gives its memory back when it ends.
struct BuffersRelease {
  Buffers& buffers;
  index_t bins;
  ~BuffersRelease() {
    if (bins > (index_t(1) << 16)) buffers = Buffers();
  }
};

}  // namespace

// The full spectrum X of N = 2M points is conjugate-symmetric (bins M+2..N are the
// conjugates of bins M..2), so its real cepstrum and everything after it are real
// sequences with conjugate-symmetric transforms. The routine keeps only bins 1..M+1 and
// uses the real-input transforms, which give the full transforms' numbers to rounding.
M<double> MakeMinimumPhase(const M<double>& nonmindata) {
  Routine r("math/MakeMinimumPhase", 1, 1);
  r.step(1);
  // Bin 1 takes the magnitude of bin 2 (the index error when there is no bin 2).
  const double bin1 = std::abs(nonmindata.z(2));

  r.step(2);
  const index_t M = nonmindata.length();
  const index_t N = 2 * M;

  r.step(3);
  // M zeros appended below the bins: a row or a matrix fails this concatenation.
  if (!nonmindata.is_col()) vcat({nonmindata, zeros(M, 1)});
  check_allocation(N, 1, "MakeMinimumPhase");
  // Aligned buffers for the fast plans, reused by every step. They are kept per thread
  // so that one call's memory serves the next without fresh page faults; only memory
  // is kept, every element is written before it is read.
  thread_local Buffers buffers;
  const BuffersRelease release{buffers, M};
  buffers.re.resize(static_cast<std::size_t>(M + 1));
  buffers.seq.resize(static_cast<std::size_t>(N + 2));
  buffers.half.resize(static_cast<std::size_t>(M + 1));
  double* re = buffers.re.data();    // M + 1 real values
  double* seq = buffers.seq.data();  // N real samples (and then M + 1 sines and cosines)
  cplx* half = buffers.half.data();  // bins 1..M+1 of a conjugate-symmetric spectrum

  r.step(4);
  r.step(5);
  // |X| at bins 1..M+1: bin 1 from step 1, bins 2..M as given, and the Nyquist bin M+1
  // the last input bin made real. The mirrored bins have the same magnitudes. The
  // Nyquist bin keeps the magnitude of bin M: for a real bin that is |bin M| as before,
  // and a complex one no longer loses its imaginary part (a purely imaginary last bin
  // would otherwise become 0 and make the whole result non-finite).
  re[0] = bin1;
  if (nonmindata.is_complex()) {
    const cplx* x = nonmindata.cx_data();
    for (index_t k = 1; k < M; ++k) re[k] = std::abs(x[k]);
    re[M] = std::abs(x[M - 1]);
  } else {
    const double* x = nonmindata.re_data();
    for (index_t k = 1; k < M; ++k) re[k] = std::fabs(x[k]);
    re[M] = std::fabs(x[M - 1]);
  }

  r.step(6);
  // xhat = real(ifft(log|X|)); log|X| is real and even. The magnitudes in re are kept
  // for step 8.
  // A magnitude of exactly 1 (the channel design's targets are 1 outside one band) has
  // the logarithm +0 exactly; the call is skipped for it.
  for (index_t k = 0; k <= M; ++k) half[k] = cplx(re[k] == 1.0 ? 0.0 : std::log(re[k]), 0.0);
  double* xhat = seq;
  detail::irdft_aligned(half, xhat, N);

  r.step(7);
  // The folding window for even N, wn = [1; 2 (M-1 times); 1; 0 (M-1 times)], applied
  // in place together with the 1/N of the inverse transform: the folded cepstrum
  // wn.*xhat. N is even, so 2/N is exactly twice the rounded 1/N and each sample gets
  // the same bits as scaling first and doubling after.
  const double inverse_scale = 1.0 / static_cast<double>(N);
  const double doubled_scale = 2.0 / static_cast<double>(N);
  xhat[0] *= inverse_scale;
  for (index_t k = 1; k < M; ++k) xhat[k] *= doubled_scale;
  xhat[M] *= inverse_scale;
  for (index_t k = M + 1; k < N; ++k) xhat[k] = 0.0;

  r.step(8);
  // exp(fft(wn.*xhat)), conjugate-symmetric as the transform of a real sequence. The
  // even part of wn.*xhat is xhat itself, so the real part of the transform is log|X|
  // again and its exponential is |X|: the magnitudes are taken as they stand, and the
  // transform gives the phase in its imaginary part.
  detail::rdft_aligned(xhat, half, N);
  // The sines and cosines first, written where they are made (seq is free once the
  // transform has run; it has room for both), then the bins from them.
  double* sines = seq;
  double* cosines = seq + (M + 1);
  for (index_t k = 0; k <= M; ++k) sin_cos(half[k].imag(), sines[k], cosines[k]);
  // The finiteness test of step 9 is made here: a term (re + im)*0 is 0 for finite
  // parts and NaN otherwise (an overflowing sum included), so the sum of the terms is
  // finite exactly when every term is 0. Bin 1's imaginary part is the 0 step 9 gives it.
  bool nonfinite = false;
  for (index_t k = 0; k <= M; ++k) {
    const double hr = re[k] * cosines[k], hi = re[k] * sines[k];
    half[k] = cplx(hr, hi);
    nonfinite |= (hr + (k == 0 ? 0.0 : hi)) * 0.0 != 0.0;
  }

  r.step(9);
  // mindata = fft(real(ifft(...))): the inverse transform of a conjugate-symmetric
  // spectrum is real, so taking its real part and transforming back gives the spectrum
  // again; only the imaginary parts at 0 Hz and the Nyquist bin, which a real sequence
  // cannot carry, are dropped. The bins are taken directly, without the two transforms.
  // A value that is not finite (a zero or infinite magnitude makes the cepstrum so)
  // would reach every sample of the inverse transform and so every bin: all bins are
  // then NaN, as the two transforms would make them.
  half[0] = cplx(half[0].real(), 0.0);
  if (nonfinite) std::fill(half, half + M + 1, cplx(NAN, NAN));

  r.step(10);
  Md mindata = Md::uninitialised_complex(M, 1);  // every element is written next
  std::copy(half, half + M, mindata.cx_data());
  return mindata;
}

}  // namespace sondrel
