// The measurement half of a calibration in the built-in simulated room at 48 kHz and the
// default settings (GolayLength 4096, pad 256, the pre-emphasis shaping): the whole
// measure() call and each of its steps. The room runs in virtual time, so what is measured
// is the real cost of the steps: the probe's conversions, the room's convolution and noise,
// the inverse shaping filter, the transforms and the error estimate.
//
// Goals (this machine, one thread): the whole measure() under 25 ms (the built-in room takes
// 9 passes: 36 recordings of 8192 frames, four alignment recordings of 9216, the microphone
// check's 24000), so that `sondrel calibrate --no-verify` stays under 150 ms with the
// design and the outputs; one pass (four recordings and the error estimate) under 2 ms; the
// verification's passes with the designed banks in the playback path under 25 ms.
#include <benchmark/benchmark.h>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/detail/measurement_steps.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/rprobe.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"

namespace {

using namespace sondrel;

struct Setup {
  M<double> pair = Golay(M<double>(12));
  ShaperResult sig = shaper(M<double>::row({0.7, -0.28}), M<double>(1), M<double>(4096), pair, M<double>(256));
  GolayConjResult conj = GolayConj(pair, M<double>(8192));
  GolayConjResult align_conj = GolayConj(pair, M<double>(9216));
  M<double> rc = (cos(pi * colon(0, 1.0 / 9, 1)) + 1) / 2;
  simroom::Room room = simroom::builtin_room(48000);
  simroom::SimRoom driver{room, simroom::room_settings(room)};
};

// Goal: under 2 ms (four probe runs of 8192 frames, the room, the correlations, the error).
void BM_GetImpulsePass(benchmark::State& state) {
  Setup s;
  platform::Installation inst(s.driver);
  for (auto _ : state) {
    GetImpulseResult r = GetImpulse(M<double>(0), M<double>(0), M<double>(0.5), M<double>(1), M<double>(1),
                                    s.sig.LTestSig1, s.sig.LTestSig2, s.sig.RTestSig1, s.sig.RTestSig2, M<double>(4096),
                                    M<double>(48000), M<double>(1 / 0.7), M<double>::row({1, -0.4}), s.conj.GA,
                                    s.conj.GB, M<double>(0), s.rc, M<double>(1));
    benchmark::DoNotOptimize(r.ImpulseResponse.re_data());
  }
}
BENCHMARK(BM_GetImpulsePass)->Unit(benchmark::kMillisecond);

// The nine passes the built-in room takes to reach the default goal. Goal: under 18 ms.
void BM_GetImpulseNinePasses(benchmark::State& state) {
  Setup s;
  platform::Installation inst(s.driver);
  for (auto _ : state) {
    GetImpulseResult r = GetImpulse(M<double>(0), M<double>(0), M<double>(0), M<double>(0.5), M<double>(1),
                                    s.sig.LTestSig1, s.sig.LTestSig2, s.sig.RTestSig1, s.sig.RTestSig2, M<double>(4096),
                                    M<double>(48000), M<double>(1 / 0.7), M<double>::row({1, -0.4}), s.conj.GA,
                                    s.conj.GB, M<double>(0), s.rc, M<double>(9));
    benchmark::DoNotOptimize(r.ImpulseResponse.re_data());
  }
}
BENCHMARK(BM_GetImpulseNinePasses)->Unit(benchmark::kMillisecond);

// One probe run of a test signal (8192 frames) alone, the room's recording included.
// Goal: under 150 us.
void BM_RprobeRun(benchmark::State& state) {
  Setup s;
  platform::Installation inst(s.driver);
  for (auto _ : state) {
    set_argcounts(3, 1);
    M<double> r = Rprobe(s.sig.LTestSig1, M<double>(8192), M<double>(48000));
    benchmark::DoNotOptimize(r.re_data());
  }
}
BENCHMARK(BM_RprobeRun)->Unit(benchmark::kMicrosecond);

// The simulated room's recording of one pass (8192 frames: the convolution, the noise, the
// 16-bit rounding), without the probe. Goal: under 120 us.
void BM_RoomRecordPass(benchmark::State& state) {
  Setup s;
  std::vector<std::int16_t> playback(2 * 8192, 0);
  for (index_t k = 1; k <= s.sig.LTestSig1.rows(); ++k)
    playback[static_cast<std::size_t>(2 * (k - 1))] = static_cast<std::int16_t>(s.sig.LTestSig1(k, 1) * 16000);
  for (auto _ : state) {
    std::vector<std::int16_t> r = s.driver.record_pass(playback.data(), 8192, 8192);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_RoomRecordPass)->Unit(benchmark::kMicrosecond);

// One alignment measurement of a channel (two probe runs of 9216 frames). Goal: under 500 us.
void BM_Align2(benchmark::State& state) {
  Setup s;
  platform::Installation inst(s.driver);
  for (auto _ : state) {
    Align2Result r =
        Align2(s.sig.LTestSig1, s.sig.LTestSig2, s.align_conj.GA, s.align_conj.GB, M<double>(0), M<double>(48000),
               M<double>(1 / 0.7), M<double>::row({1, -0.4}), M<double>(1), M<double>(0.5));
    benchmark::DoNotOptimize(r.Y.re_data());
  }
}
BENCHMARK(BM_Align2)->Unit(benchmark::kMicrosecond);

// The microphone check's 24000 samples of silence. Goal: under 400 us.
void BM_Miccheck(benchmark::State& state) {
  Setup s;
  platform::Installation inst(s.driver);
  for (auto _ : state) {
    M<double> r = Miccheck(M<double>(24000), M<double>(48000), M<double>(2.0 / 32768));
    benchmark::DoNotOptimize(r.re_data());
  }
}
BENCHMARK(BM_Miccheck)->Unit(benchmark::kMicrosecond);

// The pair, its matched spectra of both lengths, the taper and the four shaped signals.
// Goal: under 500 us.
void BM_TestSignals(benchmark::State& state) {
  const Settings settings;
  for (auto _ : state) {
    const detail::TestSignals t = detail::test_signals(settings.measurement);
    benchmark::DoNotOptimize(t.GA.cx_data());
  }
}
BENCHMARK(BM_TestSignals)->Unit(benchmark::kMicrosecond);

// The whole measurement call on the built-in room, a fresh room (seed 1) each time as the
// command makes it. Goal: under 25 ms.
void BM_MeasureBuiltInRoom(benchmark::State& state) {
  const simroom::Room room = simroom::builtin_room(48000);
  const Settings settings;
  for (auto _ : state) {
    simroom::SimRoom driver(room, simroom::room_settings(room));
    const Measurement m = measure(driver, settings);
    benchmark::DoNotOptimize(m.impulse_responses.left.data());
  }
}
BENCHMARK(BM_MeasureBuiltInRoom)->Unit(benchmark::kMillisecond);

// The verification measurement after the built-in room's seed design (its passes with the
// banks in the playback path, and their analysis). Goal: under 25 ms.
void BM_VerifyBuiltInRoom(benchmark::State& state) {
  const simroom::Room room = simroom::builtin_room(48000);
  Settings settings;
  settings.design.method = DesignMethod::seed;
  simroom::SimRoom first(room, simroom::room_settings(room));
  const Measurement m = measure(first, settings);
  const Design d = design(m.impulse_responses, m.rate, settings);
  for (auto _ : state) {
    simroom::SimRoom driver(room, simroom::room_settings(room));
    const Verification v = verify(driver, settings, m, d);
    benchmark::DoNotOptimize(v.impulse_responses.left.data());
  }
}
BENCHMARK(BM_VerifyBuiltInRoom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
