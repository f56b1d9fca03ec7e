// The correction solver: from the target and the two measured responses to both
// channels' fixed-point correction banks, their level gains and the display curves.
#pragma once

#include "sondrel/correction/designchannel.h"
#include "sondrel/frame/callstate.h"
#include "sondrel/frame/matrix.h"

namespace sondrel {

struct SolveCorrectionResult {
  M<double> LA;         // S-by-3 left denominators [a0 a1 a2], multiples of 2^-14
  M<double> LB;         // S-by-3 left numerators, multiples of 2^-14 (LGain not folded in)
  M<double> LK;         // 1-by-1 left direct term with LGain folded in, a multiple of 2^-15
  M<double> RA;         // right denominators, as LA
  M<double> RB;         // right numerators, as LB (RGain not folded in)
  M<double> RK;         // right direct term, as LK with RGain
  M<double> f;          // 4096-by-1: the grid frequencies in Hz, as a column
  M<double> LGain;      // 1-by-1 left level gain, a multiple of 2^-15, at most 1
  M<double> RGain;      // 1-by-1 right level gain, likewise
  M<double> LResponse;  // 4096-by-1 dB: the predicted corrected left response
  M<double> RResponse;  // 4096-by-1 dB: the predicted corrected right response
  M<double> LTF2;       // 4096-by-1 dB: the level-normalised left measurement times RGain
  M<double> RTF2;       // 4096-by-1 dB: the level-normalised right measurement times LGain
};

// solvecorrection(ITF, LTF, RTF, f, TransitionF, MaxBoostLF, MaxBoostHF, FilterOrder,
//                 CornerF, w, iter, wMaxGrpDelay, Fs, minbiquadvalue, maxbiquadvalue,
//                 AveFreq, LFLimit, HFLimit) -> the thirteen results ("math/solvecorrection").
//   ITF             1-by-4096 target magnitude, linear (IdealTF)
//   LTF, RTF        4096-by-1 measured transfer functions (transferfunction); only their
//                   magnitudes are used
//   f               1-by-4096 grid in Hz, f(k) = (k-1)*Fs/8192
//   TransitionF     Hz: bins up to the one nearest it take MaxBoostLF, the rest MaxBoostHF
//   MaxBoostLF, MaxBoostHF  dB: the largest boosts; a bin above the limit becomes the
//                   limit, one exactly at it is kept; cuts pass unchanged
//   FilterOrder     floor(FilterOrder/2) sections per channel; from 2 to 200
//   CornerF, iter, wMaxGrpDelay, Fs   not used (any value)
//   w               a vector of 4096, rad/sample, w(k) = pi*(k-1)/4096
//   minbiquadvalue, maxbiquadvalue    range of the quantised section coefficients;
//                   must contain 0
//   AveFreq         Hz: up to the bin nearest it both channels take their averaged
//                   normalised measurement
//   LFLimit, HFLimit  Hz: the corrected band and the level-averaging band lie between the
//                   bins nearest them; LFLimit below HFLimit, its bin above 0 Hz
// The bin nearest a frequency x is the first k at which |f(k) - x| is smallest.
// The left bank is y = sum_i filter(LGain*LB(i,:), LA(i,:), x) + LK*x; LResponse is
// db(H .* |LTF|/mean) of exactly that bank's response H (likewise the right channel).
//
// Errors: the matrix layer's dimension error for inputs of the wrong orientation or
// length ("Matrix dimensions must agree: ..."), and (exact texts)
//   "solvecorrection: ITF must be finite." (likewise LTF, RTF, f, w)
//   "solvecorrection: TransitionF must be a real number, not a 1x2 value." (likewise the
//     other scalar inputs that are read; non-finite values too: "... must be finite.")
//   "solvecorrection: FilterOrder must be a number from 2 to 200."
//   "solvecorrection: the coefficient range from minbiquadvalue to maxbiquadvalue must contain 0."
//   "solvecorrection: LFLimit must lie below HFLimit."
//   "solvecorrection: the level band must lie above 0 Hz, but f at the LFLimit bin is 0 Hz."
//   "solvecorrection: the left measurement has no level between LFLimit and HFLimit."
//     (likewise the right one)
//   "solvecorrection: ITF is 0 at bin K, inside the corrected band, so the left correction
//     there is -Inf dB." (likewise the right one)
// and the errors of DesignChannel, among them its end when a channel's attempts would
// take the pole limit below half its start.
SolveCorrectionResult solvecorrection(const M<double>& ITF, const M<double>& LTF, const M<double>& RTF,
                                      const M<double>& f, const M<double>& TransitionF, const M<double>& MaxBoostLF,
                                      const M<double>& MaxBoostHF, const M<double>& FilterOrder,
                                      const M<double>& CornerF, const M<double>& w, const M<double>& iter,
                                      const M<double>& wMaxGrpDelay, const M<double>& Fs,
                                      const M<double>& minbiquadvalue, const M<double>& maxbiquadvalue,
                                      const M<double>& AveFreq, const M<double>& LFLimit, const M<double>& HFLimit);

// What each channel's design did.
struct SolveStats {
  ChannelStats left, right;
};

// solvecorrection with the design options, reporting what each channel's design did into
// `stats` (may be null); the same results as the routine for the default options.
SolveCorrectionResult solvecorrection(const M<double>& ITF, const M<double>& LTF, const M<double>& RTF,
                                      const M<double>& f, const M<double>& TransitionF, const M<double>& MaxBoostLF,
                                      const M<double>& MaxBoostHF, const M<double>& FilterOrder,
                                      const M<double>& CornerF, const M<double>& w, const M<double>& iter,
                                      const M<double>& wMaxGrpDelay, const M<double>& Fs,
                                      const M<double>& minbiquadvalue, const M<double>& maxbiquadvalue,
                                      const M<double>& AveFreq, const M<double>& LFLimit, const M<double>& HFLimit,
                                      const DesignOptions& options, SolveStats* stats);

namespace detail {

// Steps 1 to 8 of the solver: the wanted correction of each channel, with the bins and
// the un-normalised magnitudes they were derived from (the inputs' checks included).
// With `r`, the steps are recorded on that routine's error context.
struct Corrections {
  M<double> LTF, RTF;                                  // |LTF|, |RTF|
  index_t lowI = 0, hiI = 0;                           // the level band: bins nearest LFLimit and HFLimit
  index_t n = 0;                                       // bin nearest AveFreq
  index_t Nlow = 0, Nhigh = 0;                         // the corrected band (the same bins as lowI, hiI)
  index_t m = 0;                                       // bin nearest TransitionF
  M<double> LCorrectionFilter, RCorrectionFilter;      // linear, 4096-by-1
  M<double> dBLCorrectionFilter, dBRCorrectionFilter;  // in dB
};
Corrections prepare_corrections(const M<double>& ITF, const M<double>& LTF, const M<double>& RTF, const M<double>& f,
                                const M<double>& TransitionF, const M<double>& MaxBoostLF, const M<double>& MaxBoostHF,
                                const M<double>& w, const M<double>& AveFreq, const M<double>& LFLimit,
                                const M<double>& HFLimit, Routine* r = nullptr);

// Steps 11 and 12 of the solver on two designed channels: the level gains that match the
// corrected levels (the louder channel attenuated, the quieter one at 1 - 2^-15), the
// direct terms with the gains folded in, all quantised to 2^-15 steps, and the display
// curves and predicted responses of exactly those banks. `c` is what prepare_corrections
// gave (its un-normalised magnitudes and level band), `f` the grid as a 4096-by-1 column,
// `left` and `right` the channels' designs (a channel without sections: AQ and BQ 0-by-3,
// K 1, H all ones). The solver and the calibration flow share it. Error:
//   "solvecorrection: a corrected response has no level between LFLimit and HFLimit."
// With `r`, step 12 is recorded on that routine's error context.
SolveCorrectionResult match_levels(const Corrections& c, const M<double>& f, const DesignChannelResult& left,
                                   const DesignChannelResult& right, Routine* r = nullptr);

// match_levels in its two halves, for a caller that checks the banks while their curves
// are formed: step 11 (the gains and the banks: every result but the four curves, which
// stay empty), then step 12 (the display curves and predicted responses of `out`'s banks).
SolveCorrectionResult matched_banks(const Corrections& c, const M<double>& f, const DesignChannelResult& left,
                                    const DesignChannelResult& right);
void add_display_curves(SolveCorrectionResult& out, const Corrections& c, Routine* r = nullptr);

}  // namespace detail

}  // namespace sondrel
