// result.json's "measurement" section: what the measurement half saw and did, and the
// "verification" section: what the verification measurement found. Numbers that may be
// non-finite (an SNR without a noise floor) are written as the strings "NaN", "Inf", "-Inf";
// the noise figures and playback scales as numbers (null when not finite).
//
//   JsonWriter w(text, 1);
//   w.begin_object();
//   w.key("measurement");
//   write_measurement(w, measurement);
#pragma once

#include <functional>
#include <vector>

#include "host/formats/json_writer.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/calibration/verify.h"

namespace sondrel::host {

// The section as one object, at the writer's place.
void write_measurement(JsonWriter& w, const Measurement& m);
// `column` writes each corrected curve (by default as JsonWriter::column does).
void write_verification(JsonWriter& w, const Verification& v,
                        const std::function<void(JsonWriter&, const std::vector<double>&)>& column = {});

}  // namespace sondrel::host
