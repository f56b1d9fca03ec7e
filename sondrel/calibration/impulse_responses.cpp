/*
 * Moves samples between WAV files and one vector per channel through libsndfile. A file
 * interleaves its channels frame by frame, so reading splits and writing joins them with the index
 * frame * channels + channel. Writing converts double samples to float32, and reading delivers
 * doubles. stereo_pair then turns a read file into the two responses. Failures in reading raise
 * InputFileError and those in writing OutputError, with the file named in the text.
 */
#include "sondrel/calibration/impulse_responses.h"

#include <sndfile.h>

#include <memory>
#include <system_error>

#include "sondrel/calibration/detail/file_kind.h"
#include "sondrel/detail/sndfile_on_demand.h"
#include "sondrel/frame/matrix.h"

namespace sondrel {

namespace {

// Closes the handle on the throwing paths too; after a failed open the pointer is null and
// unique_ptr skips this call.
struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

}  // namespace

WavFile read_wav(const std::string& path) {
  if (const std::string kind = detail::not_regular(path); !kind.empty())
    throw InputFileError("cannot read " + path + ": it is " + kind + ", not a regular file");
  SF_INFO info{};
  Sndfile f(sf_open(path.c_str(), SFM_READ, &info));
  if (!f) throw InputFileError("cannot read " + path + ": " + sf_strerror(nullptr));
  if (info.frames <= 0 || info.channels <= 0) throw InputFileError(path + " holds no samples");
  // Dividing keeps the test itself from overflowing; the product is formed only once it is known
  // to fit.
  if (info.frames > max_elements / info.channels) throw InputFileError(path + " is too long to hold");
  std::vector<double> frames(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(f.get(), frames.data(), info.frames);
  if (got <= 0) throw InputFileError("cannot read " + path + ": no frames could be read");
  WavFile w;
  w.rate = info.samplerate;
  const auto channels = static_cast<std::size_t>(info.channels);
  // Sized by the frames actually read: a header stating 1000 frames with 600 readable gives 600
  // samples, not 400 trailing zeros.
  w.channels.assign(channels, std::vector<double>(static_cast<std::size_t>(got)));
  for (std::size_t r = 0; r < static_cast<std::size_t>(got); ++r)
    for (std::size_t c = 0; c < channels; ++c) w.channels[c][r] = frames[r * channels + c];
  return w;
}

Started<void> ready_wav_files() {
  try {
    return start_async([] { (void)sndfile_load_failure(); });
  } catch (const std::system_error&) {
    return {};  // the first read or write loads it then
  }
}

void write_wav(const std::string& path, const std::vector<std::vector<double>>& channels, int rate) {
  const std::vector<std::span<const double>> views(channels.begin(), channels.end());
  write_wav(path, std::span<const std::span<const double>>(views), rate);
}

void write_wav(const std::string& path, std::span<const std::span<const double>> channels, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const std::size_t n = channels.empty() ? 0 : channels.front().size();
  // Checked before the open, because SFM_WRITE truncates an existing file.
  for (const auto& c : channels)
    if (c.size() != n) throw OutputError("cannot write " + path + ": the channels differ in length");
  Sndfile f(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!f) throw OutputError("cannot write " + path + ": " + sf_strerror(nullptr));
  std::vector<float> frames(n * channels.size());
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < channels.size(); ++c)
      frames[r * channels.size() + c] = static_cast<float>(channels[c][r]);
  const sf_count_t written = sf_writef_float(f.get(), frames.data(), static_cast<sf_count_t>(n));
  // Closed by hand to see the result, since writing can still fail at this point; release() keeps
  // the unique_ptr from closing again.
  const int closed = sf_close(f.release());
  if (written != static_cast<sf_count_t>(n) || closed != 0)
    throw OutputError("cannot write " + path + ": disk full or I/O error");
}

ImpulseResponses stereo_pair(const WavFile& wav, const std::string& name) {
  const std::size_t n = wav.channels.size();
  if (n != 2)
    throw InputFileError(name + " has " + std::to_string(n) + (n == 1 ? " channel" : " channels") +
                         "; the design needs a stereo file (channel 1 left, channel 2 right)");
  return {wav.channels[0], wav.channels[1]};
}

}  // namespace sondrel
