// A scripted stand-in for the core driver: it logs every request, fails at a chosen
// one, answers a chosen device id (and may rewrite the id word at requests 3 and 4),
// reports "running" for a chosen number of status queries, and lets a test fill the
// recording when the pass starts.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sondrel/probe/platform.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel::test {

class ScriptedDriver : public platform::Driver {
 public:
  // One logged event. `request` is the number of the request (0 open, 1 device id,
  // 2 init, 3 playback, 4 record, 5 start, 6 status, 7 release), or close / sleep.
  static constexpr int close_event = -1;
  static constexpr int sleep_event = -2;
  struct Event {
    int request = 0;
    std::uint32_t id_in = 0;  // the device-id word sent as input (requests 2, 5, 6, 7)
    void* in = nullptr;
    std::uint32_t in_bytes = 0;
    std::uint32_t out_bytes = 0;
    std::uint32_t ms = 0;  // sleeps
    platform::Handle handle = 0;
    std::string name;             // open
    platform::OpenFlags flags{};  // open
  };

  int fail_at = -1;         // the request number that fails (-1: none)
  std::uint32_t id = 0x2A;  // answered to request 1
  int rewrite_id_at = 0;    // 3 or 4: answer `new_id` into the id word there
  std::uint32_t new_id = 0;
  long running_polls = 0;  // status 0 this many times, then 1; -1: never done
  // Called at the start request with the two buffers the driver was handed.
  std::function<void(const std::int16_t* playback, std::size_t frames, std::int16_t* record, std::size_t record_frames)>
      on_start;

  std::vector<Event> log;

  // The request numbers in order, close as -1, sleeps left out.
  std::vector<int> requests() const {
    std::vector<int> out;
    for (const Event& e : log)
      if (e.request != sleep_event) out.push_back(e.request);
    return out;
  }
  std::vector<std::uint32_t> sleeps() const {
    std::vector<std::uint32_t> out;
    for (const Event& e : log)
      if (e.request == sleep_event) out.push_back(e.ms);
    return out;
  }
  long count(int request) const {
    long n = 0;
    for (const Event& e : log) n += e.request == request;
    return n;
  }

  platform::Handle open(std::string_view name, const platform::OpenFlags& flags) override {
    Event e;
    e.request = 0;
    e.name = std::string(name);
    e.flags = flags;
    log.push_back(e);
    return fail_at == 0 ? platform::invalid_handle : handle;
  }

  bool control(platform::Handle h, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
               std::uint32_t out_bytes, std::uint32_t* returned) override {
    Event e;
    e.request = number_of(code);
    e.in = in;
    e.in_bytes = in_bytes;
    e.out_bytes = out_bytes;
    e.handle = h;
    if (in && in_bytes == 4 && e.request != 3 && e.request != 4) std::memcpy(&e.id_in, in, 4);
    log.push_back(e);
    if (e.request == fail_at) return false;
    auto answer = [&](std::uint32_t v) {
      if (out && out_bytes >= 4) std::memcpy(out, &v, 4);
      if (returned) *returned = 4;
    };
    switch (e.request) {
      case 1:
        answer(id);
        break;
      case 3:
      case 4:
        if (rewrite_id_at == e.request) answer(new_id);
        if (e.request == 3) {
          playback_ = static_cast<std::int16_t*>(in);
          frames_ = in_bytes / 4;
        } else {
          record_ = static_cast<std::int16_t*>(in);
          record_frames_ = in_bytes / 2;
        }
        break;
      case 5:
        if (on_start) on_start(playback_, frames_, record_, record_frames_);
        break;
      case 6: {
        const bool done = running_polls >= 0 && polls_++ >= running_polls;
        answer(done ? 1 : 0);
        break;
      }
      default:
        break;
    }
    return true;
  }

  bool close(platform::Handle h) override {
    Event e;
    e.request = close_event;
    e.handle = h;
    log.push_back(e);
    return true;
  }

  void sleep(std::uint32_t ms) override {
    Event e;
    e.request = sleep_event;
    e.ms = ms;
    log.push_back(e);
  }

  static constexpr platform::Handle handle = 77;

 private:
  static int number_of(std::uint32_t code) {
    switch (code) {
      case core::get_device_id:
        return 1;
      case core::init_sync:
        return 2;
      case core::set_playback:
        return 3;
      case core::set_record:
        return 4;
      case core::sync_start:
        return 5;
      case core::query_status:
        return 6;
      case core::release_sync:
        return 7;
      default:
        return 99;
    }
  }
  std::int16_t* playback_ = nullptr;
  std::size_t frames_ = 0;
  std::int16_t* record_ = nullptr;
  std::size_t record_frames_ = 0;
  long polls_ = 0;
};

}  // namespace sondrel::test
