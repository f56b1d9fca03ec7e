// The platform layer: our own small interface standing where the operating system's
// device calls stand for the driver sync run (opening a device by name, control
// requests with input and output buffers, closing, sleeping, debug output).
//
// A driver object (`platform::Driver`) answers the requests. The host installs one for
// the whole process (the simulated room, later a sound card); tests install a scripted
// fake with `platform::Installation`. With none installed, opening fails, and sleeping
// waits for real, as the operating system would.
//
// Sleeps of the routines go through the installed driver, so a simulated driver runs in
// virtual time (it advances its own clock) and no test waits for real.
#pragma once

#include <cstdint>
#include <string_view>

namespace sondrel::platform {

// A device handle as the driver hands it out; `invalid_handle` reports a failed open.
using Handle = std::intptr_t;
inline constexpr Handle invalid_handle = -1;

// The open flags of the driver sync run, with the values of the operating system's
// device interface they stand for.
inline constexpr std::uint32_t access_none = 0;  // no read or write access asked
inline constexpr std::uint32_t share_read = 0x1;
inline constexpr std::uint32_t share_write = 0x2;
inline constexpr std::uint32_t open_existing = 3;  // the device must exist
inline constexpr std::uint32_t flag_delete_on_close = 0x04000000;

struct OpenFlags {
  std::uint32_t access = access_none;
  std::uint32_t share = share_read | share_write;
  std::uint32_t disposition = open_existing;
  std::uint32_t flags = flag_delete_on_close;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens the device `name`; returns a handle, or `invalid_handle` when it cannot.
  virtual Handle open(std::string_view name, const OpenFlags& flags) = 0;
  // One control request: `code`, an input buffer of `in_bytes` bytes and an output
  // buffer of `out_bytes` bytes (either may be null with 0 bytes). The driver may keep
  // an input buffer it is handed (the sample buffers) until its pass ends, and may
  // write into it. `returned` (may be null) receives the bytes written to the output.
  // Returns true on success.
  virtual bool control(Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
                       std::uint32_t out_bytes, std::uint32_t* returned) = 0;
  // Closes a handle that `open` gave; returns true on success.
  virtual bool close(Handle handle) = 0;
  // Waits `ms` milliseconds: for real on hardware, in the driver's own clock otherwise.
  virtual void sleep(std::uint32_t ms) = 0;
};

// Installs `driver` for every thread (nullptr uninstalls) and returns the one it
// replaces. The driver must outlive its installation.
Driver* install(Driver* driver) noexcept;
// The installed driver, or nullptr.
Driver* installed() noexcept;

// Installs a driver for the lifetime of the guard and puts the previous one back.
class Installation {
 public:
  explicit Installation(Driver& driver) noexcept : previous_(install(&driver)) {}
  ~Installation() { install(previous_); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

 private:
  Driver* previous_;
};

// The calls the driver sync run and the measurements make. They forward to the
// installed driver.
// Opens the device; `invalid_handle` when it cannot, or when no driver is installed.
Handle open_device(std::string_view name, const OpenFlags& flags);
// Sends one control request (false with no driver installed).
bool control(Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out, std::uint32_t out_bytes,
             std::uint32_t* returned);
// Closes the handle (false with no driver installed).
bool close_handle(Handle handle);
// Waits `ms` milliseconds through the installed driver (for real with none installed).
void sleep_ms(std::uint32_t ms);
// Writes a text, exactly as given, to the debug output (the reporter's debug channel).
void debug_output(std::string_view text);

}  // namespace sondrel::platform
