// What a calibration leaves in its output directory, all documented in the README:
//   result.json                       every setting and result (versioned schema)
//   impulse.wav                       both impulse responses, float32, at the rate
//   correction-left-RATE.wav, -right  the corrections as FIR filters (float32)
//   camilladsp.yml, equalizerapo.txt  engine configurations
//   bank.txt                          the parallel banks as plain text for DSP firmware
//   report.html                       the report with plots
// Everything is written into a staging directory beside DIR first and swapped in whole at
// the end (staging.h), so a reader sees the earlier calibration or this one, never parts of
// both, and a failed or interrupted run leaves DIR as it was.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/formats/result_json.h"
#include "host/formats/staging.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/measure.h"

namespace sondrel::host {

struct OutputSummary {
  double left_tail_db = 0, right_tail_db = 0;  // FIR energy cut off, dB (-Inf: none; null in result.json)
};

// Writes the calibration into `dir`'s staging directory and publishes it. `measurement` is
// null for a design from a file (`source` names it); `warnings` are the run's warnings, each
// distinct text once; `verification` is null when no verification measurement ran. Raises
// Cancelled, with nothing published, when the run was interrupted before the swap
// (host/interrupt.h), and the writers' and the swap's OutputError.
OutputSummary write_outputs(OutputDirectory& dir, const Settings& s, const std::string& source,
                            const Measurement* measurement, const Design& design,
                            const std::vector<std::string>& warnings, const Verification* verification = nullptr);

}  // namespace sondrel::host
