// A driver that is built only when a routine first opens the device, installed behind
// the platform layer meanwhile. A front end that runs a routine by name installs it
// before the routine runs, so that the routine's own argument checks come first, a
// routine that never records builds nothing (and reads no room file), and the driver's
// own errors come from that first open:
//
//   auto make = [options] { return simroom::make_driver(simroom::make_room_at_own_rate(options, 48000), options); };
//   sondrel::InstalledOnFirstOpen device(make, /*virtual_time=*/true);
//   entry.run(inputs, nargout);  // the room is made when the routine opens the device
//
// Header only: the command (host/) and the Python module share it, each with its own
// drivers linked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "sondrel/probe/platform.h"

namespace sondrel {

// Stands in for a driver until the first open builds it; then forwards every request.
// Before that open, control and close fail (there is no handle yet) and a sleep waits
// for real unless `virtual_time` (a simulated room's sleeps take no time). An exception
// of the factory leaves the stand-in unbuilt and comes out of that open.
class DriverOnFirstOpen : public platform::Driver {
 public:
  // Builds the real driver; called at most once successfully.
  using Factory = std::function<std::unique_ptr<platform::Driver>()>;

  DriverOnFirstOpen(Factory make, bool virtual_time) : make_(std::move(make)), virtual_time_(virtual_time) {}

  platform::Handle open(std::string_view name, const platform::OpenFlags& flags) override {
    if (!driver_) driver_ = make_();
    return driver_->open(name, flags);
  }
  bool control(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
               std::uint32_t out_bytes, std::uint32_t* returned) override {
    return driver_ && driver_->control(handle, code, in, in_bytes, out, out_bytes, returned);
  }
  bool close(platform::Handle handle) override { return driver_ && driver_->close(handle); }
  void sleep(std::uint32_t ms) override {
    if (driver_)
      driver_->sleep(ms);
    else if (!virtual_time_)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

 private:
  Factory make_;
  bool virtual_time_;
  std::unique_ptr<platform::Driver> driver_;
};

// A DriverOnFirstOpen installed behind the platform layer while this lives; the previous
// driver comes back then. Not movable: the installation points at the stand-in.
struct InstalledOnFirstOpen {
  DriverOnFirstOpen driver;
  platform::Installation installation;

  InstalledOnFirstOpen(DriverOnFirstOpen::Factory make, bool virtual_time)
      : driver(std::move(make), virtual_time), installation(driver) {}
  InstalledOnFirstOpen(const InstalledOnFirstOpen&) = delete;
  InstalledOnFirstOpen& operator=(const InstalledOnFirstOpen&) = delete;
};

}  // namespace sondrel
