// One synchronised play-and-record pass as the stream callback runs it, apart from
// PortAudio so that its frame arithmetic and sample conversions can be checked alone.
//
// Frames are counted from the first callback of the pass (stream frame t = 0). Frame t
// plays playback frame t (silence from frame P on) and records into record frame
// t - latency (frames before `latency` are dropped). The pass ends with the callback
// that reaches stream frame max(P, latency + R).
//
// The callback thread calls `process`; another thread reads the progress through the
// atomic accessors. The buffers are set by `arm` before the stream starts and touched
// by `process` only until the pass has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sondrel::soundcard {

// A recorded value as a 16-bit sample: round(32768 x), halves away from zero, clipped to
// [-32768, 32767]; a value that is not a number records as 0.
std::int16_t record_sample(float x) noexcept;
// A 16-bit sample as the value played: s / 32768 (exact in float).
inline float play_sample(std::int16_t s) noexcept { return static_cast<float>(s) / 32768.0f; }

// The callback flags that mean lost or invented samples, with PortAudio's values.
inline constexpr unsigned long input_underflow = 0x1;
inline constexpr unsigned long input_overflow = 0x2;
inline constexpr unsigned long output_underflow = 0x4;
inline constexpr unsigned long output_overflow = 0x8;
inline constexpr unsigned long dropout_flags = input_underflow | input_overflow | output_underflow | output_overflow;

class Pass {
 public:
  // Sets up a pass: `playback` holds `playback_frames` interleaved stereo frames,
  // `record` has room for `record_frames` frames; the input buffers of `process` carry
  // `input_channels` interleaved channels of which channel `input_index` (from 0) is
  // recorded. A pass with nothing to play or record has ended at once.
  void arm(const std::int16_t* playback, std::size_t playback_frames, std::int16_t* record, std::size_t record_frames,
           std::size_t latency, int input_channels, int input_index) noexcept;

  // One callback of `frames` frames: `in` (may be null: silence) and `out` (two
  // interleaved channels) as the stream hands them over, `flags` its status flags.
  // Returns true when the pass has ended: all frames done, or a drop-out flag seen (the
  // pass then stops at once and reports it).
  bool process(const float* in, float* out, std::size_t frames, unsigned long flags) noexcept;

  // Stream frames done so far.
  std::uint64_t frames_done() const noexcept { return done_.load(std::memory_order_acquire); }
  // Stream frames of the whole pass.
  std::uint64_t total_frames() const noexcept { return total_; }
  // True once every frame has been played and recorded.
  bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  // The drop-out flags seen (0: none), and the stream frame of the first.
  unsigned long dropouts() const noexcept { return dropouts_.load(std::memory_order_acquire); }
  std::uint64_t dropout_frame() const noexcept { return dropout_frame_.load(std::memory_order_acquire); }

 private:
  const std::int16_t* playback_ = nullptr;
  std::size_t playback_frames_ = 0;
  std::int16_t* record_ = nullptr;
  std::size_t record_frames_ = 0;
  std::size_t latency_ = 0;
  int input_channels_ = 1;
  int input_index_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t position_ = 0;  // the callback thread's own count
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> finished_{true};
  std::atomic<unsigned long> dropouts_{0};
  std::atomic<std::uint64_t> dropout_frame_{0};
};

}  // namespace sondrel::soundcard
