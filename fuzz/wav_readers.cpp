// The WAV readers: a file of arbitrary bytes read as the design's input (read_wav, the
// stereo pair, the design's input check at the file's own rate with the default
// settings) and as a simulated room (room_from_wav at the file's own rate and at 48 kHz).
//
// The contract on every input: a value that holds what its reader documents (channels of
// one length, a room of two finite responses at the rate asked for), or one error in the
// user's terms (the library's InputFileError, SettingsError, DesignInputError; the room's
// std::invalid_argument). Anything else is a finding.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "drivers/simroom/simroom.h"
#include "fuzz/harness_support.h"
#include "sondrel/calibration/design_input.h"
#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/settings.h"

namespace {

using sondrel::fuzz::expect_user_text;
using sondrel::fuzz::finding;

void read_as_design_input(const std::string& path) {
  try {
    const sondrel::WavFile w = sondrel::read_wav(path);
    if (w.channels.empty() || w.frames() == 0) finding("read_wav gave no samples without an error", path);
    for (const auto& c : w.channels)
      if (c.size() != w.frames()) finding("read_wav gave channels of different lengths", path);
    const sondrel::ImpulseResponses pair = sondrel::stereo_pair(w, path);
    if (pair.left.size() != pair.right.size()) finding("stereo_pair gave channels of different lengths", path);
    if (pair.left.size() < 64 || w.rate < 8000 || w.rate > 384000) return;  // the command refuses these itself
    const sondrel::SampleRate rate{w.rate};
    const sondrel::Settings settings = sondrel::SettingsBuilder().build_at_rate(rate);
    const sondrel::DesignInput in = sondrel::design_input(pair, rate, settings);
    if (in.responses.left.size() != in.responses.right.size() || in.responses.left.empty())
      finding("design_input gave a pair of different or no lengths", path);
  } catch (const sondrel::Error& e) {
    expect_user_text(e.text(), "the design input's error");
  } catch (const std::bad_alloc&) {
    finding("out of memory reading a WAV file", path);
  } catch (const std::exception& e) {
    finding("an exception of another type from the design input", e.what());
  }
}

void read_as_room(const std::string& path, double rate) {
  try {
    const sondrel::simroom::Room room = sondrel::simroom::room_from_wav(path, rate);
    if (room.left.empty() || room.left.size() != room.right.size()) finding("a room of unequal or no responses", path);
    if (rate != sondrel::simroom::own_rate && room.rate != rate) finding("a room at another rate than asked", path);
    for (std::size_t k = 0; k < room.left.size(); ++k)
      if (!std::isfinite(room.left[k]) || !std::isfinite(room.right[k]))
        finding("a room with a non-finite value", path);
  } catch (const std::invalid_argument& e) {
    expect_user_text(e.what(), "the room file's error");
  } catch (const std::bad_alloc&) {
    finding("out of memory reading a room file", path);
  } catch (const std::exception& e) {
    finding("an exception of another type from the room file", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sondrel::fuzz::set_current_input(data, size);
  sondrel::fuzz::QuietReporter quiet;
  const std::string path = sondrel::fuzz::scratch_file("input.wav", data, size);
  read_as_design_input(path);
  read_as_room(path, sondrel::simroom::own_rate);
  read_as_room(path, 48000);
  return 0;
}
