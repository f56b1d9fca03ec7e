// What a calibration leaves in its output directory, all documented in the README:
//   result.json                       every setting and result (versioned schema)
//   impulse.wav                       both impulse responses, float32, at the rate
//   correction-left-RATE.wav, -right  the corrections as FIR filters (float32)
//   camilladsp.yml, equalizerapo.txt  engine configurations
//   bank.txt                          the parallel banks as plain text for DSP firmware
//   report.html                       the report with plots
// Everything is written into a staging directory beside DIR first and moved into DIR
// at the end, result.json last, so a failed run leaves nothing that looks complete.
#pragma once

#include <filesystem>
#include <string>

#include "host/calibration.h"
#include "host/settings.h"

namespace sondrel::host {

// The schema name and version of result.json.
inline constexpr const char* result_schema = "sondrel-calibration";
inline constexpr int result_version = 1;

struct OutputSummary {
  double left_before_db = 0, left_after_db = 0;  // mean |dB| from the target in the band
  double right_before_db = 0, right_after_db = 0;
  double left_tail_db = 0, right_tail_db = 0;  // FIR energy cut off, dB
};

// `measurement` is null for a design from a file (`source` names it).
OutputSummary write_outputs(const std::filesystem::path& dir, const Settings& s, const std::string& source,
                            const MeasurementResult* measurement, const DesignResult& design);

}  // namespace sondrel::host
