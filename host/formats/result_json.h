// result.json: every setting and result of a calibration under a versioned schema.
//
//   nlohmann::ordered_json j = result_json(settings, source, &measurement, design, nullptr, files, warnings);
//   write_text_file(dir / "result.json", j.dump(1) + "\n");
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sondrel/calibration/design.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/calibration/verify.h"

namespace sondrel::host {

// The schema name and version of result.json.
inline constexpr const char* result_schema = "sondrel-calibration";
inline constexpr int result_version = 1;

// The exported files result.json names.
struct ExportedFiles {
  FirFile left_fir, right_fir;
  std::vector<std::string> report_figures;  // the report's plots: "report-corrected.svg", ...
};

// result.json's summary: each channel's distance to the target, before, after (predicted),
// verified (DistanceToTarget; null where a figure is undefined), the seed design's verified
// figure when another method designed the bank ("seed_verified", absent for the seed
// method) and as the verification measured it ("measured", absent without one).
nlohmann::ordered_json summary_json(const Design& d, const Verification* verification = nullptr);

// The whole document. Its "design" holds the solver-form results, the method and the
// coefficient format asked for ("method": "seed" or "refined"; "coefficients": "fixed" or
// "float"), each channel's own ("channel_methods", "channel_coefficients") and the wanted
// corrections in dB on the grid ("LCorrection", "RCorrection", 4096 values each). `m` is null for a design from a file
// (`source` names it); `v` is null when no verification measurement ran; `warnings` are the run's warnings, each
// distinct text once.
nlohmann::ordered_json result_json(const Settings& s, const std::string& source, const Measurement* m, const Design& d,
                                   const Verification* v, const ExportedFiles& exports,
                                   const std::vector<std::string>& warnings);

}  // namespace sondrel::host
