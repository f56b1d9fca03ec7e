// The correlation of a recording's first channel alone. The probe returns its one recorded
// channel in both columns, and the impulse and alignment measurements use only column 1 of
// what they compute from it; this computes that column by itself, with the same operations
// in the same order, so its values are bit for bit those of column 1 of
//
//   times(fft(undo_shaping(routine, invB, invA, recording)), matched)
//
// at half the work. For the shapes a measurement gives (checked by first_channel_applies);
// the routines keep their general path for any other.
//
//   FirstChannelWork work;
//   if (first_channel_applies(recording.rows(), GA)) {
//     first_channel_spectrum("GetImpulse", invB, invA, recording, GA, work);
//     use(work.spectrum);  // recording.rows() bins
//   }
#pragma once

#include <string_view>
#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel {

// Whether a recording of `rows` frames (two columns, as the probe returns it) and the
// matched spectrum `matched` have the shapes for which first_channel_spectrum stands for
// column 1 of the element-wise product: at least two rows, and `matched` complex with as
// many rows and two columns.
bool first_channel_applies(index_t rows, const M<double>& matched);

// The buffers of first_channel_spectrum, kept between recordings.
struct FirstChannelWork {
  std::vector<cplx> samples;   // the filtered first channel as complex values
  std::vector<cplx> spectrum;  // the result: recording.rows() bins
};

// Column 1 of times(fft(undo_shaping(routine, invB, invA, recording)), matched) into
// work.spectrum. `recording` is real with two columns and `matched` passes
// first_channel_applies; invB and invA have passed check_inverse_shaping. Raises
// undo_shaping's error for a filtered channel that is not finite.
void first_channel_spectrum(std::string_view routine, const M<double>& invB, const M<double>& invA,
                            const M<double>& recording, const M<double>& matched, FirstChannelWork& work);

}  // namespace sondrel
