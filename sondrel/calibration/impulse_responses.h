// A stereo pair of impulse responses, left and right loudspeaker to the microphone, of the
// same length, full scale 1; and reading one from a WAV file.
//
//   sondrel::WavFile w = sondrel::read_wav("ir.wav");   // any rate, any channel count
//   sondrel::ImpulseResponses ir = sondrel::stereo_pair(w, "ir.wav");
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sondrel/calibration/units.h"
#include "sondrel/frame/started_thread.h"

namespace sondrel {

struct ImpulseResponses {
  std::vector<double> left, right;
};

// A WAV file's samples, one vector per channel (full scale 1), at its rate.
struct WavFile {
  std::vector<std::vector<double>> channels;
  double rate = 0;  // hertz, as the file states it
  std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Reads any WAV file libsndfile reads. InputFileError naming the file when it is missing,
// unreadable or empty: "cannot read ir.wav: REASON", "ir.wav holds no samples"; a path
// that is no regular file is refused before it is opened (a FIFO never blocks the read):
// "cannot read ir.wav: it is a FIFO, not a regular file" (a directory, a device, a socket).
WavFile read_wav(const std::string& path);

// Gets the reading and writing of WAV files ready on a thread of its own (the sound-file
// library is loaded, about a millisecond here) while the caller goes on; a read or write
// meanwhile waits for it. For a command that reads a WAV file after work of its own.
// Nothing is started when no thread can be made: the first read or write loads it then.
Started<void> ready_wav_files();

// Writes the channels as float32 WAV at `rate`; OutputError "cannot write PATH: REASON".
void write_wav(const std::string& path, const std::vector<std::vector<double>>& channels, int rate);
// The same from views of the channels, which are not copied (an FIR of a million taps).
void write_wav(const std::string& path, std::span<const std::span<const double>> channels, int rate);

// The pair of a stereo file (channel 1 left, channel 2 right); InputFileError naming `name`:
//   "ir.wav has 1 channel; the design needs a stereo file (channel 1 left, channel 2 right)"
ImpulseResponses stereo_pair(const WavFile& wav, const std::string& name);

}  // namespace sondrel
