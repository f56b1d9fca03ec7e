#include "sondrel/measure/first_channel.h"

#include <algorithm>
#include <cstring>

#include "sondrel/frame/fft.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/inverse_shaping.h"

namespace sondrel {

bool first_channel_applies(index_t rows, const M<double>& matched) {
  return rows >= 2 && matched.is_complex() && !matched.is_text() && matched.rows() == rows && matched.cols() == 2;
}

void first_channel_spectrum(std::string_view routine, const M<double>& invB, const M<double>& invA,
                            const M<double>& recording, const M<double>& matched, FirstChannelWork& work) {
  const index_t n = recording.rows();
  // The filter runs column by column: column 1 alone gives its values.
  M<double> channel(n, 1);
  std::memcpy(channel.re_data(), recording.re_data(), static_cast<std::size_t>(n) * sizeof(double));
  const M<double> filtered = undo_shaping(routine, invB, invA, channel);

  // The transform of a real column, as fft() makes it: the samples as complex values.
  const double* y = filtered.re_data();
  work.samples.resize(static_cast<std::size_t>(n));
  for (index_t k = 0; k < n; ++k) work.samples[static_cast<std::size_t>(k)] = y[k];
  work.spectrum.resize(static_cast<std::size_t>(n));
  detail::dft(work.samples.data(), work.spectrum.data(), n, false);

  // times(): each bin by the matched spectrum's bin, as complex values.
  const cplx* m = matched.cx_data();
  for (index_t k = 0; k < n; ++k) {
    cplx& s = work.spectrum[static_cast<std::size_t>(k)];
    s = s * m[k];
  }
}

}  // namespace sondrel
