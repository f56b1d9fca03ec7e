/*
 * Sums and dot products pass one OrderedSum through two stages: whole groups of four elements
 * first, then the zero to three left over.
 */
#include <Eigen/Core>

#include "sondrel/correction/detail/ordered_sums.h"

namespace sondrel::detail {

bool ordered_sums_match_library() {
  using Traits = Eigen::internal::packet_traits<double>;
  return Traits::Vectorizable && Traits::size == 2;
}

double ordered_sum(const double* t, index_t n) {
  if (n == 0) return 0.0;
  OrderedSum s;
  // For n = 11, blocks is 8 and finish_sum gets the last 3.
  const index_t blocks = n - n % 4;
  add_blocks(s, t, blocks);
  return finish_sum(s, t + blocks, n % 4);
}

double ordered_dot(const double* x, const double* y, index_t n) {
  if (n == 0) return 0.0;
  OrderedSum s;
  const index_t blocks = n - n % 4;
  add_blocks(s, x, y, blocks);
  return finish_dot(s, x + blocks, y + blocks, n % 4);
}

}  // namespace sondrel::detail
