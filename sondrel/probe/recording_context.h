// What a recording is for, as the routine that asks for it names it: the probe reports a
// clipped recording with it (Reporter::recording_clipped), so that the flow above can tell
// the microphone check, the alignment runs and the passes apart.
//
//   {
//     sondrel::RecordingContext ctx("pass 3");
//     Rprobe(signal, length, rate);   // a clipped recording is reported as "pass 3"
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sondrel {

// Names the calling thread's recordings for the guard's lifetime; guards nest, the inner
// name standing while it lives.
class RecordingContext {
 public:
  explicit RecordingContext(std::string name);
  ~RecordingContext();
  RecordingContext(const RecordingContext&) = delete;
  RecordingContext& operator=(const RecordingContext&) = delete;

 private:
  std::string name_;
  const RecordingContext* previous_;
  friend std::string_view recording_context() noexcept;
};

// The name of the calling thread's innermost guard, "" with none.
std::string_view recording_context() noexcept;

// The number of samples of a 16-bit recording at its limits (-32768 or 32767).
long clipped_samples(const std::int16_t* samples, long count) noexcept;

}  // namespace sondrel
