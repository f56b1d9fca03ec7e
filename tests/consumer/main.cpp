// Links the installed library and checks one routine's result.
#include <cstdio>

#include "sondrel/sondrel.h"

int main() {
  sondrel::M<double> pair = sondrel::Golay(sondrel::M<double>(3));
  if (pair.rows() != 8 || pair.cols() != 2) return 1;
  std::printf("consumer: Golay(3) is %s\n", pair.shape().c_str());
  return 0;
}
