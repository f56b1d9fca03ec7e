/*
 * Computes what a microphone would record in a room and serves it through the core driver's
 * request protocol. record_pass scales the playback samples, sends them through Convolver, then
 * adds gain, latency and noise and rounds to 16 bits. control walks the stages in order: identify,
 * initialise, set both buffers, start, poll the status. The whole recording is computed at the
 * start into pending_, but reaches the caller's buffer only when a status query finds the virtual
 * clock at or past the end of the pass. A caller must therefore sleep between polls, or a pass of
 * non-zero length never ends.
 */
#include "drivers/simroom/simroom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "sondrel/frame/fft.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel::simroom {

namespace {

constexpr double full_scale = 32768.0;

// The smallest power of two not below n, so 6174 gives 8192; n = 0 gives 1.
std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// round(v) clamped to the 16-bit range. Below 2^31 in magnitude the rounding (halves away
// from zero) is the whole part moved one away from zero when the fraction, which is exact
// there, reaches a half; anything larger (or not a number) takes the general route.
std::int16_t sixteen_bits(double v) {
  if (std::fabs(v) < 2147483648.0) {
    // The cast truncates towards zero, so the fraction keeps the sign of v: 2.5 splits into 2 and
    // 0.5 and gives 3, -2.5 into -2 and -0.5 and gives -3.
    const long whole = static_cast<long>(v);
    const double fraction = v - static_cast<double>(whole);
    const long rounded = whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0);
    return static_cast<std::int16_t>(std::clamp(rounded, -32768L, 32767L));
  }
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

}  // namespace

Settings room_settings(const Room& room) {
  Settings s;
  // Decibels to linear RMS: the default -80 dBFS gives 0.0001, about 3.3 steps of a 16-bit sample.
  s.noise_rms = std::pow(10.0, room.noise_dbfs / 20);
  s.seed = 1;
  s.latency = room.latency;
  return s;
}

// ---- convolution ------------------------------------------------------------------------

Convolver::Convolver(const std::vector<double>& left, const std::vector<double>& right) {
  // The shorter response is padded with zeros to the longer one's length. With both empty the
  // object stays unbuilt and run returns silence, so SimRoom can construct this member before its
  // own body refuses an empty response.
  taps_ = std::max(left.size(), right.size());
  if (taps_ == 0) return;
  // Blocks at least as long as the response, so each block costs about two transforms.
  nfft_ = std::max<std::size_t>(1024, next_pow2(2 * taps_));
  // The longest block whose convolution, block_ + taps_ - 1 samples, still fits the transform
  // without wrapping round onto its start. For 3087 taps nfft_ is 8192 and block_ 5106, and 5106 +
  // 3087 - 1 = 8192.
  block_ = nfft_ - taps_ + 1;
  auto spectrum = [&](const std::vector<double>& h) {
    std::vector<double> padded(nfft_, 0.0);
    std::copy(h.begin(), h.end(), padded.begin());
    std::vector<std::complex<double>> H(nfft_ / 2 + 1);
    sondrel::rdft(padded.data(), H.data(), static_cast<index_t>(nfft_));
    return H;
  };
  HL_ = spectrum(left);
  HR_ = spectrum(right);
}

void Convolver::run(const std::vector<double>& x_left, const std::vector<double>& x_right,
                    std::vector<double>& out) const {
  Work work;
  run(x_left, x_right, out, work);
}

// The size of `out` on entry decides how many samples are computed, and its old contents are
// discarded. It must not be one of the inputs, since it is cleared before they are read. Input is
// taken only up to the shorter channel's length.
void Convolver::run(const std::vector<double>& x_left, const std::vector<double>& x_right, std::vector<double>& out,
                    Work& work) const {
  std::fill(out.begin(), out.end(), 0.0);
  if (taps_ == 0 || out.empty()) return;
  // Input past the last output sample cannot reach it.
  const std::size_t n = std::min({x_left.size(), x_right.size(), out.size()});
  const std::size_t half = nfft_ / 2 + 1;
  work.buffer.resize(nfft_);
  work.y.resize(nfft_);
  work.XL.resize(half);
  work.XR.resize(half);
  work.Y.resize(half);
  std::vector<double>& buffer = work.buffer;
  std::vector<double>& y = work.y;
  std::vector<std::complex<double>>&XL = work.XL, &XR = work.XR, &Y = work.Y;
  const double scale = 1.0 / static_cast<double>(nfft_);

  // A block's spectrum, or false when the block is silent (nothing to add).
  auto block_spectrum = [&](const std::vector<double>& x, std::size_t start, std::size_t len,
                            std::vector<std::complex<double>>& X) {
    const auto first = x.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = first + static_cast<std::ptrdiff_t>(len);
    if (std::all_of(first, last, [](double v) { return v == 0.0; })) return false;
    std::fill(buffer.begin(), buffer.end(), 0.0);
    std::copy(first, last, buffer.begin());
    sondrel::rdft(buffer.data(), X.data(), static_cast<index_t>(nfft_));
    return true;
  };

  for (std::size_t start = 0; start < n; start += block_) {
    const std::size_t len = std::min(block_, n - start);
    // A silent channel leaves XL or XR holding the spectrum of an earlier block, so the sum below
    // must consult these flags before using either.
    const bool has_left = block_spectrum(x_left, start, len, XL);
    const bool has_right = block_spectrum(x_right, start, len, XR);
    if (!has_left && !has_right) continue;
    for (std::size_t k = 0; k < half; ++k)
      Y[k] = (has_left ? XL[k] * HL_[k] : 0.0) + (has_right ? XR[k] * HR_[k] : 0.0);
    sondrel::irdft(Y.data(), y.data(), static_cast<index_t>(nfft_));
    // Each block's result runs past the block into the next one's range, which is why it is added,
    // not assigned. The last tails are cut at the end of `out`.
    const std::size_t reach = std::min(nfft_, out.size() - start);
    for (std::size_t j = 0; j < reach; ++j) out[start + j] += y[j] * scale;
  }
}

// ---- the driver ---------------------------------------------------------------------------

SimRoom::SimRoom(Room room, Settings settings)
    : room_(std::move(room)), settings_(settings), convolver_(room_.left, room_.right), noise_(settings.seed) {
  if (room_.rate != 44100 && room_.rate != 48000)
    throw std::invalid_argument("the simulated room runs at 44100 or 48000 Hz, not " + std::to_string(room_.rate));
  if (room_.left.empty() || room_.right.empty())
    throw std::invalid_argument("the simulated room needs an impulse response for each loudspeaker");
  // record_pass converts the latency to an unsigned size, where a negative value would become an
  // enormous delay.
  if (settings_.latency < 0) throw std::invalid_argument("the device latency cannot be negative");
  if (!std::isfinite(settings_.noise_rms) || settings_.noise_rms < 0)
    throw std::invalid_argument("the noise level must be a finite RMS value");
  if (!std::isfinite(room_.mic_gain)) throw std::invalid_argument("the microphone gain must be finite");
  auto finite = [](const std::vector<double>& h) {
    return std::all_of(h.begin(), h.end(), [](double v) { return std::isfinite(v); });
  };
  if (!finite(room_.left) || !finite(room_.right))
    throw std::invalid_argument("the simulated room's impulse responses must be finite");
}

platform::Handle SimRoom::open(std::string_view name, const platform::OpenFlags& flags) {
  // One client at a time, by the core driver's name, opened as the sync run opens it.
  if (is_open_ || name != core::device_name || flags.disposition != platform::open_existing)
    return platform::invalid_handle;
  is_open_ = true;
  // A new number for each opening, so a handle kept from an earlier one is refused by control and
  // close.
  ++handle_;
  stage_ = Stage::idle;
  return handle_;
}

// Closing during a pass discards its recording and leaves the caller's buffer unwritten. The
// clock, the pass count and the noise stream carry on into the next opening.
bool SimRoom::close(platform::Handle handle) {
  if (!is_open_ || handle != handle_) return false;
  reset_pass();
  stage_ = Stage::idle;
  is_open_ = false;
  return true;
}

// Forgets the caller's buffers without touching their contents; the driver holds plain pointers
// and does not own them.
void SimRoom::reset_pass() {
  playback_ = nullptr;
  record_ = nullptr;
  playback_frames_ = record_frames_ = 0;
  playback_set_ = record_set_ = false;
  pending_.clear();
}

// The id must be exactly four bytes; memcpy reads it without requiring the caller's buffer to be
// aligned.
bool SimRoom::id_matches(const void* in, std::uint32_t in_bytes) const {
  if (in == nullptr || in_bytes != sizeof(std::uint32_t)) return false;
  std::uint32_t id = 0;
  std::memcpy(&id, in, sizeof id);
  return id == device_id;
}

bool SimRoom::answer_id(void* out, std::uint32_t out_bytes, std::uint32_t* returned) const {
  if (out == nullptr || out_bytes < sizeof(std::uint32_t)) return false;
  const std::uint32_t id = device_id;
  std::memcpy(out, &id, sizeof id);
  if (returned) *returned = sizeof id;
  return true;
}

bool SimRoom::control(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
                      std::uint32_t out_bytes, std::uint32_t* returned) {
  if (returned) *returned = 0;
  if (!is_open_ || handle != handle_) return false;
  // Buffers can be changed before a start or after a finished pass, but not while one runs. This
  // keeps record_ and pending_ the same length until the recording is copied.
  const bool configurable = stage_ == Stage::initialised || stage_ == Stage::finished;

  switch (code) {
    case core::get_device_id:
      if (!answer_id(out, out_bytes, returned)) return false;
      // Asking again at a later stage answers the id without losing the progress made.
      if (stage_ == Stage::idle) stage_ = Stage::identified;
      return true;

    case core::init_sync:
      if (!id_matches(in, in_bytes) || stage_ == Stage::idle || stage_ == Stage::running) return false;
      reset_pass();
      stage_ = Stage::initialised;
      return true;

    case core::set_playback:
      if (!configurable || in_bytes % 4 != 0 || (in == nullptr && in_bytes != 0)) return false;
      if (!answer_id(out, out_bytes, returned)) return false;
      // The caller's memory is kept by address and read at sync_start, so it must stay valid until
      // then. A frame is two 16-bit samples, 4 bytes.
      playback_ = static_cast<std::int16_t*>(in);
      playback_frames_ = in_bytes / 4;
      // A separate flag, because an empty buffer with a null pointer is a valid choice that the
      // pointer alone could not tell from none set.
      playback_set_ = true;
      stage_ = Stage::initialised;
      return true;

    case core::set_record:
      if (!configurable || in_bytes % 2 != 0 || (in == nullptr && in_bytes != 0)) return false;
      if (!answer_id(out, out_bytes, returned)) return false;
      record_ = static_cast<std::int16_t*>(in);
      record_frames_ = in_bytes / 2;
      record_set_ = true;
      // Back from finished to initialised, so a further pass can start; the other buffer stays set
      // and need not be given again.
      stage_ = Stage::initialised;
      return true;

    case core::sync_start: {
      if (!id_matches(in, in_bytes) || stage_ != Stage::initialised || !playback_set_ || !record_set_) return false;
      // The playback is consumed here, so later changes to it do not affect this recording. The
      // pass's noise is drawn here too, even if the pass is then released early.
      pending_ = record_pass(playback_, playback_frames_, record_frames_);
      // The pass lasts as long as the longer buffer takes at the room's rate.
      const double frames = static_cast<double>(std::max(playback_frames_, record_frames_));
      // Rounded up to whole milliseconds: 1000 frames at 44100 Hz take 22.7 ms and end 23 ms after
      // the start.
      pass_end_ms_ = clock_ms_ + static_cast<std::uint64_t>(std::ceil(frames * 1000.0 / room_.rate));
      stage_ = Stage::running;
      return true;
    }

    case core::query_status: {
      if (!id_matches(in, in_bytes) || (stage_ != Stage::running && stage_ != Stage::finished)) return false;
      if (out == nullptr || out_bytes < sizeof(std::uint32_t)) return false;
      if (stage_ == Stage::running && clock_ms_ >= pass_end_ms_) {
        // The pass is over: the record buffer holds the recording from now on.
        if (!pending_.empty()) std::memcpy(record_, pending_.data(), pending_.size() * sizeof(std::int16_t));
        // Counted on the first query after the end, once per pass, since the stage then leaves
        // running.
        ++passes_;
        stage_ = Stage::finished;
      }
      const std::uint32_t status = stage_ == Stage::finished ? 1 : 0;
      std::memcpy(out, &status, sizeof status);
      if (returned) *returned = sizeof status;
      return true;
    }

    case core::release_sync:
      if (!id_matches(in, in_bytes) || stage_ == Stage::idle) return false;
      // A pass stopped early leaves its buffer as it was.
      reset_pass();
      // The id stays known, so init_sync may follow directly without another get_device_id.
      stage_ = Stage::identified;
      return true;

    default:
      return false;
  }
}

std::vector<std::int16_t> SimRoom::record_pass(const std::int16_t* playback, std::size_t playback_frames,
                                               std::size_t record_frames) {
  const std::size_t latency = static_cast<std::size_t>(settings_.latency);
  // The samples left once the latency has passed: 1000 recorded frames with a latency of 256 leave
  // 744. A recording no longer than the latency holds only noise.
  const std::size_t acoustic = record_frames > latency ? record_frames - latency : 0;

  // The played channels as full-scale values; only what can reach the recording.
  const std::size_t used = std::min(playback_frames, acoustic);
  std::vector<double>&left = left_, &right = right_, &mic = mic_;
  left.resize(used);
  right.resize(used);
  for (std::size_t k = 0; k < used; ++k) {
    left[k] = playback[2 * k] / full_scale;
    right[k] = playback[2 * k + 1] / full_scale;
  }
  // The buffer may hold the previous pass's samples; run clears it before adding.
  mic.resize(acoustic);
  convolver_.run(left, right, mic, convolution_);

  std::vector<std::int16_t> recording(record_frames);
  const double sigma = settings_.noise_rms;
  // Two independent normal values per pair of samples (noise.h).
  std::vector<double>& z = noise_values_;
  if (sigma > 0) {
    // Rounded up to an even count, as the noise comes in pairs: 5 frames take 6 values, and the
    // last one goes unused.
    z.resize(record_frames + record_frames % 2);
    noise_.take(z.size() / 2, z.data());
  }
  for (std::size_t n = 0; n < record_frames; n += 2) {
    const double z0 = sigma > 0 ? z[n] : 0, z1 = sigma > 0 ? z[n + 1] : 0;
    for (std::size_t j = 0; j < 2 && n + j < record_frames; ++j) {
      const std::size_t at = n + j;
      // The gain applies to the acoustic part alone, so the noise level does not depend on it.
      const double acoustic_value = at >= latency ? room_.mic_gain * mic[at - latency] : 0.0;
      const double y = acoustic_value + sigma * (j == 0 ? z0 : z1);
      recording[at] = sixteen_bits(y * full_scale);
    }
  }
  return recording;
}

}  // namespace sondrel::simroom
