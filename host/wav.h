// Reading and writing WAV files (float32 when writing) through libsndfile.
#pragma once

#include <string>

#include "sondrel/frame/matrix.h"

namespace sondrel::host {

struct Wav {
  M<double> samples;  // one row per frame, one column per channel, full scale 1
  int rate = 0;       // hertz
};

// Raises std::runtime_error naming the file when it cannot be written.
void write_wav(const std::string& path, const M<double>& samples, int rate);
// Raises std::runtime_error naming the file when it is missing, unreadable or empty.
Wav read_wav(const std::string& path);

}  // namespace sondrel::host
