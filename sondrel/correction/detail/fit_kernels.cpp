#include "sondrel/correction/detail/fit_kernels.h"

namespace sondrel::detail {

bool avx2_fit_kernels_available() {
#if defined(SONDREL_FIT_AVX2_KERNELS)
  // Asked once: the answer cannot change while the program runs. The processor check also
  // covers the system's support for the wide registers.
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
#else
  return false;
#endif
}

bool fit_uses_avx2() { return !PortableFitKernels::active() && avx2_fit_kernels_available(); }

}  // namespace sondrel::detail
