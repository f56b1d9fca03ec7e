// The real-input transforms on aligned buffers against the general ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sondrel/frame/fft.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

// Sends each length through the general and the aligned transforms, forward and back, and compares
// the results. The order matters: the aligned spectrum is checked against the general one and
// against a repeated run before irdft_aligned takes it as input. The lengths mix powers of two
// with 9 and 1000, so an odd length is covered too.
TEST(AlignedTransforms, AgreeWithTheGeneralOnesAndRepeatBitForBit) {
  for (index_t n : {2, 9, 64, 1000, 8192}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    // The spectrum of a real signal is conjugate-symmetric, so n/2 + 1 bins hold all of it: 5 for
    // n = 9, 33 for n = 64.
    const index_t h = n / 2 + 1;
    detail::AlignedVector<double> x(static_cast<std::size_t>(n)), back(static_cast<std::size_t>(n));
    for (index_t k = 0; k < n; ++k) x[static_cast<std::size_t>(k)] = std::sin(0.37 * static_cast<double>(k * k)) + 0.1;
    std::vector<cplx> general(static_cast<std::size_t>(h));
    detail::AlignedVector<cplx> aligned(static_cast<std::size_t>(h)), again(static_cast<std::size_t>(h));
    detail::rdft(x.data(), general.data(), n);
    detail::rdft_aligned(x.data(), aligned.data(), n);
    detail::rdft_aligned(x.data(), again.data(), n);
    double err = 0, ref = 0;
    for (index_t k = 0; k < h; ++k) {
      err += std::norm(aligned[static_cast<std::size_t>(k)] - general[static_cast<std::size_t>(k)]);
      ref += std::norm(general[static_cast<std::size_t>(k)]);
    }
    // 1e-14: two plans of the same transform, rounding only.
    EXPECT_LE(std::sqrt(err), 1e-14 * std::sqrt(ref));
    // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(aligned.data(), again.data(), sizeof(cplx) * static_cast<std::size_t>(h)), 0);

    std::vector<double> general_back(static_cast<std::size_t>(n));
    detail::irdft(general.data(), general_back.data(), n);
    detail::irdft_aligned(aligned.data(), back.data(), n);  // overwrites `aligned`
    for (index_t k = 0; k < n; ++k)
      ASSERT_NEAR(back[static_cast<std::size_t>(k)], general_back[static_cast<std::size_t>(k)],
                  1e-12 * static_cast<double>(n))
          << "sample " << k;
  }
}

TEST(AlignedTransforms, RefuseMisalignedBuffers) {
  // One double more than the 64 samples, so x.data() + 1 still has 64 valid ones behind it and
  // only its alignment is wrong.
  detail::AlignedVector<double> x(65);
  detail::AlignedVector<cplx> out(33);
  EXPECT_THROW_MSG(detail::rdft_aligned(x.data() + 1, out.data(), 64),
                   "fft: a buffer of the aligned transforms is not aligned.");
  EXPECT_THROW_MSG(detail::irdft_aligned(out.data(), x.data() + 1, 64),
                   "fft: a buffer of the aligned transforms is not aligned.");
}

}  // namespace
}  // namespace sondrel
