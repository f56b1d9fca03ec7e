// The driver sync run: one synchronised play-and-record pass with the sound hardware's
// core driver, through the platform layer (platform.h). It works on raw sample buffers
// and keeps nothing between calls: every run opens and closes the driver.
#pragma once

#include <cstdint>
#include <string_view>

namespace sondrel {

// The failure report of the driver sync run, thrown by value. Every failure throws
// `driver_run_failed` (1); nothing in the library catches it, so it passes unchanged
// through Rprobe and the measurements to the host.
enum DriverException : int { driver_run_failed = 1 };

// The core driver's name and control codes: what a replacement for the driver answers.
namespace core {
inline constexpr std::string_view device_name = "\\\\.\\pmrcore.vxd";
inline constexpr std::uint32_t get_device_id = 0x1D2A68;  // out: device id, 4 bytes
inline constexpr std::uint32_t init_sync = 0x1D2B80;      // in: device id
inline constexpr std::uint32_t set_playback = 0x1D2BD0;   // in: playback buffer; out: id word
inline constexpr std::uint32_t set_record = 0x1D2BA8;     // in: record buffer; out: id word
inline constexpr std::uint32_t sync_start = 0x1D2BF8;     // in: device id
inline constexpr std::uint32_t query_status = 0x1D2C48;   // in: device id; out: status, 4 bytes
inline constexpr std::uint32_t release_sync = 0x1D2C20;   // in: device id
}  // namespace core

// The pause between two status queries, in milliseconds.
inline constexpr std::uint32_t sync_poll_ms = 200;

// The largest number of status queries of a run that records `record_bytes` bytes
// (16-bit frames): twice the pass length at the slowest supported rate (44100 Hz), in
// polls, plus 30 s of margin for a slow start of the hardware.
std::uint64_t sync_poll_bound(std::uint32_t record_bytes) noexcept;

// run(playback, playback_bytes, record, record_bytes).
//   playback        16-bit signed samples, left and right interleaved, one frame per
//                   output sample period; playback_bytes its length in bytes
//   record          16-bit signed samples of the one input channel, zero-filled by the
//                   caller; the driver fills it during the pass
// Requests, in order: open "\\.\pmrcore.vxd" (access 0, share read and write, open
// existing, delete-on-close), get the device id, initialise the sync system, set the
// playback buffer, set the record buffer (both hand the buffers over directly; their
// 4-byte answer lands in the device-id word that later requests send), start, then the
// status query every 200 ms until the status is nonzero. Release: the release request
// when the device-id word is nonzero, then close the handle.
// A failure writes one of these to the debug output, releases what was opened and
// throws DriverException 1:
//   "PPROBE: Cannot open core VXD\n"            (nothing to release)
//   "PPROBE: Cannot get device Id from core\n"
//   "PPROBE: Cannot initialize sync system\n"
//   "PPROBE: Cannot set the playback buffer"
//   "PPROBE: Cannot set record buffer"
//   "PPROBE: Cannot do sync start"
//   "PPROBE: Cannot do query sync status"
//   "PPROBE: The sync pass did not finish in time"  (after sync_poll_bound queries)
// The caller must not touch either buffer until the run returns or throws.
void driver_sync_run(void* playback, std::uint32_t playback_bytes, void* record, std::uint32_t record_bytes);

}  // namespace sondrel
