// One GetImpulse pass in the built-in simulated room at GolayLength 4096 and 48 kHz,
// everything included (four probe runs, the room's convolution and noise, the inverse
// shaping filter, the transforms and the error estimate). The four recordings last
// 4 x 8192 / 48000 = 0.68 s of audio; the room runs in virtual time, so the pass's real
// cost is what is measured here.
#include <benchmark/benchmark.h>

#include "drivers/simroom/simroom.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/getimpulse.h"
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
  M<double> rc = (cos(pi * colon(0, 1.0 / 9, 1)) + 1) / 2;
  simroom::Room room = simroom::builtin_room(48000);
  simroom::SimRoom driver{room, simroom::room_settings(room)};
};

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

// One probe run of a test signal (8192 frames) alone.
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

}  // namespace

BENCHMARK_MAIN();
