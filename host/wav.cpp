/*
 * Moves audio between WAV files and a matrix with one row per frame and one column per channel,
 * using libsndfile. Both directions pass through a flat buffer, because libsndfile wants a frame's
 * channels side by side while the matrix is indexed from 1 by row and column.
 */
#include "host/wav.h"

#include <sndfile.h>

#include <stdexcept>
#include <vector>

namespace sondrel::host {

void write_wav(const std::string& path, const M<double>& samples, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(samples.cols());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  std::vector<float> frames(static_cast<std::size_t>(samples.numel()));
  // Interleaves the channels: with 2 channels, r = 1 and c = 0 read samples(2, 1) into element 1 *
  // 2 + 0 = 2.
  for (index_t r = 0; r < samples.rows(); ++r)
    for (index_t c = 0; c < samples.cols(); ++c)
      frames[static_cast<std::size_t>(r * samples.cols() + c)] = static_cast<float>(samples(r + 1, c + 1));
  const sf_count_t written = sf_writef_float(f, frames.data(), samples.rows());
  // Closed before the check, so the handle is released on a short write too; closing can itself
  // report an error.
  const int closed = sf_close(f);
  if (written != samples.rows() || closed != 0)
    throw std::runtime_error("cannot write " + path + ": disk full or I/O error");
}

Wav read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  if (info.frames <= 0 || info.channels <= 0) {
    sf_close(f);
    throw std::runtime_error(path + " holds no samples");
  }
  // Dividing the limit avoids forming frames * channels before it is known to fit; channels is
  // above 0 here.
  if (info.frames > max_elements / info.channels) {
    sf_close(f);
    throw std::runtime_error(path + " is too long to hold");
  }
  std::vector<double> frames(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(f, frames.data(), info.frames);
  sf_close(f);
  if (got <= 0) throw std::runtime_error("cannot read " + path + ": no frames could be read");
  Wav w;
  w.rate = info.samplerate;
  // Sized by the frames actually read, so a file shorter than its header claims gives fewer rows,
  // not trailing zeros.
  w.samples = M<double>(got, info.channels);
  for (sf_count_t r = 0; r < got; ++r)
    for (int c = 0; c < info.channels; ++c)
      w.samples(r + 1, c + 1) = frames[static_cast<std::size_t>(r * info.channels + c)];
  return w;
}

}  // namespace sondrel::host
