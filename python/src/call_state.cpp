/*
 * Holds the one process-wide device mutex, created at first use.
 */
#include "python/src/call_state.h"

namespace sondrel::python {

std::mutex& device_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace sondrel::python
