/*
 * Moves one play-and-record pass through a sound stream, block by block. arm sets the buffers and
 * the length, then process is called for successive blocks until it returns true. Progress and the
 * outcome are kept in atomics, while the other fields are plain, so arm must not overlap with
 * process.
 */
#include "drivers/soundcard/pass.h"

#include <algorithm>
#include <cmath>

namespace sondrel::soundcard {

// Full scale 1 maps to 32768 steps: 0.5 gives 16384, and 1.0 is clipped to 32767. The limits are
// tested before lround, so infinities clip as well.
std::int16_t record_sample(float x) noexcept {
  if (std::isnan(x)) return 0;
  const double v = static_cast<double>(x) * 32768.0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<std::int16_t>(std::lround(v));
}

void Pass::arm(const std::int16_t* playback, std::size_t playback_frames, std::int16_t* record,
               std::size_t record_frames, std::size_t latency, int input_channels, int input_index) noexcept {
  playback_ = playback;
  playback_frames_ = playback ? playback_frames : 0;
  record_ = record;
  record_frames_ = record ? record_frames : 0;
  latency_ = latency;
  input_channels_ = std::max(input_channels, 1);
  input_index_ = std::clamp(input_index, 0, input_channels_ - 1);
  // The recording ends `latency` frames late: 1000 frames with a latency of 256 end at 1256, which
  // outlasts a playback of 1100.
  const std::uint64_t recorded_end = record_frames_ ? static_cast<std::uint64_t>(latency_) + record_frames_ : 0;
  total_ = std::max<std::uint64_t>(playback_frames_, recorded_end);
  position_ = 0;
  done_.store(0, std::memory_order_relaxed);
  dropouts_.store(0, std::memory_order_relaxed);
  dropout_frame_.store(0, std::memory_order_relaxed);
  // Stored last with release order, so a thread that acquires it sees the fields set above. A pass
  // with nothing to do is finished at once.
  finished_.store(total_ == 0, std::memory_order_release);
}

bool Pass::process(const float* in, float* out, std::size_t frames, unsigned long flags) noexcept {
  if (finished() || dropouts() != 0) {
    std::fill(out, out + 2 * frames, 0.0f);
    return true;
  }
  if (flags & dropout_flags) {
    // Samples were lost or invented somewhere in this stretch: the recording can no
    // longer be trusted, so the pass stops here and reports it.
    std::fill(out, out + 2 * frames, 0.0f);
    // The position is stored before the flags, so a reader that acquires non-zero flags also sees
    // where the dropout fell.
    dropout_frame_.store(position_, std::memory_order_relaxed);
    dropouts_.store(flags & dropout_flags, std::memory_order_release);
    return true;
  }
  for (std::size_t j = 0; j < frames; ++j) {
    const std::uint64_t t = position_ + j;
    if (t < playback_frames_) {
      out[2 * j] = play_sample(playback_[2 * t]);
      out[2 * j + 1] = play_sample(playback_[2 * t + 1]);
    } else {
      out[2 * j] = 0.0f;
      out[2 * j + 1] = 0.0f;
    }
    if (t >= latency_ && t - latency_ < record_frames_) {
      const float x =
          in ? in[j * static_cast<std::size_t>(input_channels_) + static_cast<std::size_t>(input_index_)] : 0.0f;
      record_[t - latency_] = record_sample(x);
    }
  }
  position_ += frames;
  const bool ended = position_ >= total_;
  // The last block may overrun the pass, so progress is capped: with 480-frame blocks and a total
  // of 1256, the third block reaches 1440 but reports 1256.
  done_.store(std::min(position_, total_), std::memory_order_release);
  if (ended) finished_.store(true, std::memory_order_release);
  return ended;
}

}  // namespace sondrel::soundcard
