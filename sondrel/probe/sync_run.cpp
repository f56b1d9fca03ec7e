#include "sondrel/probe/sync_run.h"

#include "sondrel/probe/platform.h"

namespace sondrel {

namespace {

// What is open during a run: the handle and the device-id word.
struct Session {
  platform::Handle handle = platform::invalid_handle;
  std::uint32_t device_id = 0;

  bool request(std::uint32_t code, void* in, std::uint32_t in_bytes, void* out, std::uint32_t out_bytes) {
    std::uint32_t returned = 0;
    return platform::control(handle, code, in, in_bytes, out, out_bytes, &returned);
  }
  bool request_with_id(std::uint32_t code, void* out = nullptr, std::uint32_t out_bytes = 0) {
    return request(code, &device_id, sizeof device_id, out, out_bytes);
  }

  // The release: the release request when the id word is nonzero (its answer is
  // ignored), then the handle is closed in every case.
  void release() {
    if (device_id != 0) (void)request_with_id(core::release_sync);
    (void)platform::close_handle(handle);
  }

  [[noreturn]] void fail(std::string_view message) {
    platform::debug_output(message);
    release();
    throw driver_run_failed;
  }
};

}  // namespace

std::uint64_t sync_poll_bound(std::uint32_t record_bytes) noexcept {
  const std::uint64_t frames = record_bytes / 2;
  const std::uint64_t slowest_rate = 44100;
  // Polls in twice the pass length, rounded up: 2 * frames / rate seconds at 5 polls a second.
  const std::uint64_t pass_polls = (2 * frames * 1000 / sync_poll_ms + slowest_rate - 1) / slowest_rate;
  const std::uint64_t margin_polls = 30 * 1000 / sync_poll_ms;
  return pass_polls + margin_polls;
}

void driver_sync_run(void* playback, std::uint32_t playback_bytes, void* record, std::uint32_t record_bytes) {
  Session s;
  s.handle = platform::open_device(core::device_name, platform::OpenFlags{});
  if (s.handle == platform::invalid_handle) {
    platform::debug_output("PPROBE: Cannot open core VXD\n");
    throw driver_run_failed;
  }

  s.device_id = 0;
  if (!s.request(core::get_device_id, nullptr, 0, &s.device_id, sizeof s.device_id))
    s.fail("PPROBE: Cannot get device Id from core\n");
  if (!s.request_with_id(core::init_sync)) s.fail("PPROBE: Cannot initialize sync system\n");
  // The buffers go over as they are; the driver's 4-byte answer lands in the id word.
  if (!s.request(core::set_playback, playback, playback_bytes, &s.device_id, sizeof s.device_id))
    s.fail("PPROBE: Cannot set the playback buffer");
  if (!s.request(core::set_record, record, record_bytes, &s.device_id, sizeof s.device_id))
    s.fail("PPROBE: Cannot set record buffer");
  if (!s.request_with_id(core::sync_start)) s.fail("PPROBE: Cannot do sync start");

  const std::uint64_t bound = sync_poll_bound(record_bytes);
  for (std::uint64_t polls = 1;; ++polls) {
    std::uint32_t status = 0;
    if (!s.request_with_id(core::query_status, &status, sizeof status)) s.fail("PPROBE: Cannot do query sync status");
    if (status != 0) break;
    if (polls >= bound) s.fail("PPROBE: The sync pass did not finish in time");
    platform::sleep_ms(sync_poll_ms);
  }
  s.release();
}

}  // namespace sondrel
