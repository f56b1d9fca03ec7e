// One channel's result in plain words, for the top of the report:
//
//   "corrected to within ±1.2 dB of the target from 30 to 16000 Hz, except around 230 Hz:
//    the dip of 4.8 dB there was left because it needs more than the 6 dB boost allowed"
//
//   ChannelCurves c{f, target_db, corrected_db, wanted_db, designed_db};
//   std::string line = channel_verdict(c, limits);
//
// The largest deviation of the corrected curve from the target inside the corrected band
// (the level offset taken out as the distance to the target takes it: the 1/(f+10)-weighted
// mean deviation) is named with the reason it stayed. There the deviation is the sum of
// three parts: what the wanted correction itself leaves (the designed filter exactly as
// wanted), the design's miss (designed minus wanted) and the corrected response's
// difference from the prediction (verified minus predicted). The part that is largest in
// the deviation's direction gives the reason:
//   - the wanted correction: at the band's edge the filter leaves the response alone; a dip
//     whose wanted correction stands at the boost limit needs more boost than allowed;
//     below AveFreq both channels share one correction made for their average;
//   - the design's miss: the design did not follow the wanted correction (its sections, or
//     the redesigns that kept the boost limits);
//   - the difference from the prediction: the filter gives what was wanted, the corrected
//     response analysed again differs there.
#pragma once

#include <string>
#include <vector>

namespace sondrel::host {

// Curves on the calibration grid (one value per frequency of `f`, dB; NaN where undefined).
struct ChannelCurves {
  std::vector<double> f;             // Hz
  std::vector<double> target_db;     // the target
  std::vector<double> corrected_db;  // the corrected response on the target's scale (verified, else predicted)
  std::vector<double> predicted_db;  // the predicted one on the same scale (empty: not known, or the same)
  std::vector<double> wanted_db;     // the wanted correction (empty: not known)
  std::vector<double> designed_db;   // the designed filter's response, level gain taken out (empty: not known)
};

struct VerdictLimits {
  double LFLimit = 0, HFLimit = 0;        // the corrected band, Hz
  double TransitionF = 0;                 // Hz: bins up to the one nearest it take MaxBoostLF, the rest MaxBoostHF
  double MaxBoostLF = 0, MaxBoostHF = 0;  // dB
  double AveFreq = 0;                     // Hz: both channels share one correction up to the bin nearest it
  int sections = 0;                       // sections of the shipped bank
  int redesigns = 0;                      // redesigns that lowered the wanted correction to keep the limits
  bool pass_through = false;              // the channel shipped without sections
};

// What the sentence is built from, for callers that show the figures otherwise.
struct Verdict {
  bool known = false;        // false: no finite corrected values in the band (the sentence says so)
  double within_db = 0;      // |deviation| bound over the band away from the worst one
  double worst_db = 0;       // the largest deviation, signed (a dip is negative)
  double worst_hz = 0;       // where it lies
  bool worst_named = false;  // the worst deviation stands out (named with its reason)
  std::string reason;        // why it stayed ("it needs more than the 6 dB boost allowed")
  std::string sentence;
};

// The verdict of one channel. The deviation is named when it exceeds 1 dB and lies at least
// 0.5 dB beyond the bound elsewhere (away from it by a factor 2^(1/3) in frequency).
Verdict channel_verdict(const ChannelCurves& c, const VerdictLimits& limits);

}  // namespace sondrel::host
