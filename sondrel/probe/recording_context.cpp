/*
 * Keeps a per-thread stack of recording names, linked through the guards themselves, and counts
 * samples at the 16-bit limits.
 */
#include "sondrel/probe/recording_context.h"

#include <cstdint>
#include <limits>

namespace sondrel {

namespace {
thread_local const RecordingContext* innermost = nullptr;
}

RecordingContext::RecordingContext(std::string name) : name_(std::move(name)), previous_(innermost) {
  innermost = this;
}
// Restoring previous_ is right only if guards end in reverse order, as scoped locals do.
RecordingContext::~RecordingContext() { innermost = previous_; }

std::string_view recording_context() noexcept { return innermost ? std::string_view(innermost->name_) : ""; }

long clipped_samples(const std::int16_t* samples, long count) noexcept {
  long n = 0;
  for (long k = 0; k < count; ++k)
    if (samples[k] == std::numeric_limits<std::int16_t>::min() ||
        samples[k] == std::numeric_limits<std::int16_t>::max())
      ++n;
  return n;
}

}  // namespace sondrel
