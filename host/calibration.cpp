#include "host/calibration.h"

#include <cmath>

#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"

namespace sondrel::host {

namespace {

M<double> row_of(const std::vector<double>& v) { return M<double>::row(v); }

}  // namespace

MeasurementResult measure(const Settings& s, ProgressReporter& progress) {
  MeasurementResult m;
  m.Fs = s.Fs;
  const M<double> Fs(s.Fs);

  // Test signals: the pair, its matched spectra at twice its length, the taper, the
  // four shaped stereo signals.
  m.GolayPair = Golay(M<double>(golay_log_length));
  const double GolayLength = static_cast<double>(m.GolayPair.rows());
  GolayConjResult conj = GolayConj(m.GolayPair, M<double>(2 * GolayLength));
  m.GA = conj.GA;
  m.GB = conj.GB;
  m.rc = rcos(M<double>(9));
  ShaperResult sig = shaper(row_of(s.B), row_of(s.A), M<double>(GolayLength), m.GolayPair, M<double>(s.pad));
  m.LTestSig1 = sig.LTestSig1;
  m.LTestSig2 = sig.LTestSig2;
  m.RTestSig1 = sig.RTestSig1;
  m.RTestSig2 = sig.RTestSig2;

  // The microphone must deliver a signal before anything is measured.
  m.micfailure = Miccheck(M<double>(s.ListeningLength), Fs, M<double>(s.ExpectedNoise)).scalar();
  if (m.micfailure != 0)
    throw SilentMicrophone("the microphone delivers no signal: its recorded peak stayed below " +
                           sprintf("%.3g", s.ExpectedNoise) + " of full scale (check the microphone and its input)");

  // One alignment measurement per channel: the main peak's position and sign.
  const M<double> delay(0.0);
  Align2Result left = Align2(m.LTestSig1, m.LTestSig2, m.GA, m.GB, delay, Fs, row_of(s.invB), row_of(s.invA),
                             M<double>(s.ScaleFactor), M<double>(s.Volume));
  Align2Result right = Align2(m.RTestSig1, m.RTestSig2, m.GA, m.GB, delay, Fs, row_of(s.invB), row_of(s.invA),
                              M<double>(s.ScaleFactor), M<double>(s.Volume));
  m.LY = left.Y.scalar();
  m.LI = left.I.scalar();
  m.RY = right.Y.scalar();
  m.RI = right.I.scalar();
  std::fprintf(stderr, "alignment: left peak at sample %.0f (%s), right peak at sample %.0f (%s)\n", m.LI,
               m.LY < 0 ? "inverted polarity" : "positive polarity", m.RI, m.RY < 0 ? "inverted polarity" : "positive polarity");

  // Repeated passes until the error goal or the pass limit.
  progress.start_measurement();
  const M<double> unused(0.0);
  GetImpulseResult imp =
      GetImpulse(unused, M<double>(s.CornerF), M<double>(s.MaxdBerror), M<double>(s.Volume), M<double>(s.ScaleFactor),
                 m.LTestSig1, m.LTestSig2, m.RTestSig1, m.RTestSig2, M<double>(GolayLength), Fs, row_of(s.invB),
                 row_of(s.invA), m.GA, m.GB, delay, m.rc, M<double>(s.MaxSamples));
  progress.finish_line();
  m.ImpulseResponse = imp.ImpulseResponse;
  m.Lerror = imp.Lerror.scalar();
  m.Rerror = imp.Rerror.scalar();
  m.passes = progress.passes();
  return m;
}

}  // namespace sondrel::host
