/*
 * Forwards device requests to one process-wide driver held in an atomic pointer, with a fixed
 * fallback for each call when none is installed.
 */
#include "sondrel/probe/platform.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "sondrel/frame/reporter.h"

namespace sondrel::platform {

namespace {
std::atomic<Driver*> current{nullptr};
}  // namespace

// The swap is one atomic step, so the pointer returned is exactly the one replaced, which
// Installation later puts back.
Driver* install(Driver* driver) noexcept { return current.exchange(driver); }

Driver* installed() noexcept { return current.load(); }

Handle open_device(std::string_view name, const OpenFlags& flags) {
  Driver* d = installed();
  return d ? d->open(name, flags) : invalid_handle;
}

bool control(Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out, std::uint32_t out_bytes,
             std::uint32_t* returned) {
  // Cleared before the driver lookup, so the caller reads 0 bytes when no driver is installed.
  if (returned) *returned = 0;
  Driver* d = installed();
  return d ? d->control(handle, code, in, in_bytes, out, out_bytes, returned) : false;
}

bool close_handle(Handle handle) {
  Driver* d = installed();
  return d ? d->close(handle) : false;
}

void sleep_ms(std::uint32_t ms) {
  if (Driver* d = installed()) {
    d->sleep(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void debug_output(std::string_view text) { reporter().debug(text); }

}  // namespace sondrel::platform
