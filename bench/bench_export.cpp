// The exports' own cost for a typical design (8 sections per channel at 48 kHz): the
// 65536-tap FIR with its tail energy, the CamillaDSP text, the report page with its
// plots of 4096-bin curves, and result.json's text. The FIR's share of a whole `sondrel
// design` (goal under 50 ms, with every other step) was about 17 %, the report's 10 % and
// result.json's 25 % (48 ms through a built document; its text straight from the values
// is the goal's share, a few ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "host/formats/result_json.h"
#include "host/report/report.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/frame/arith.h"

namespace {

using namespace sondrel;

// Eight resonator paths from 40 Hz to 12 kHz, the slowest with poles of radius 0.9995.
ParallelBank typical_bank() {
  const double gain = 29491.0 / 32768;
  std::vector<Biquad> sections;
  for (int i = 1; i <= 8; ++i) {
    const double f0 = 40 * std::pow(2.0, 1.1 * (i - 1));
    const double r = 1 - 0.0005 * i * i;
    const double c = std::round((i % 2 ? 0.5 : -0.4) * (1 - r * r) / 2 * 16384) / 16384;
    sections.push_back({gain * c, 0, -gain * c, 1, std::round(-2 * r * std::cos(2 * pi * f0 / 48000) * 16384) / 16384,
                        std::round(r * r * 16384) / 16384});
  }
  return ParallelBank(sections, 29000.0 / 32768, gain, SampleRate{48000});
}

void BM_Fir65536(benchmark::State& state) {
  const ParallelBank b = typical_bank();
  for (auto _ : state) {
    Fir fir = bank_fir(b, 65536);
    benchmark::DoNotOptimize(fir.tail_db);
  }
}
BENCHMARK(BM_Fir65536)->Unit(benchmark::kMillisecond);

void BM_CamillaDsp(benchmark::State& state) {
  const ParallelBank b = typical_bank();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sondrel-bench-export";
  for (auto _ : state) benchmark::DoNotOptimize(write_camilladsp(dir, b, b));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CamillaDsp)->Unit(benchmark::kMillisecond);

void BM_RenderReport(benchmark::State& state) {
  host::ReportData d;
  d.Fs = 48000;
  d.left = d.right = typical_bank();
  d.LFLimit = 30;
  d.HFLimit = 16000;
  d.ITF = M<double>(1, host::report_bins);
  d.LTF2 = d.RTF2 = d.LResponse = d.RResponse = d.LCorrection = d.RCorrection = M<double>(host::report_bins, 1);
  for (index_t k = 1; k <= host::report_bins; ++k) {
    const double x = static_cast<double>(k);
    d.ITF(k) = 1 - 1 / (1 + x * x / 16);
    d.LTF2(k) = 3 * std::sin(std::log(x) * 5);
    d.RTF2(k) = 3 * std::cos(std::log(x) * 4);
    d.LResponse(k) = d.LTF2(k) / 4;
    d.RResponse(k) = d.RTF2(k) / 4;
    d.LCorrection(k) = -d.LTF2(k);
    d.RCorrection(k) = -d.RTF2(k);
  }
  d.ImpulseResponse = M<double>(8192, 2);
  for (index_t k = 1; k <= 8192; ++k)
    d.ImpulseResponse(k, 1) = d.ImpulseResponse(k, 2) = std::exp(-std::fabs(static_cast<double>(k) - 400) / 30);
  d.Lxmin = d.Rxmin = 365;
  d.Lxmax = d.Rxmax = 960;
  d.Lerror = d.Rerror = M<double>::row({std::nan(""), 2, 1, 0.5});
  for (auto _ : state) benchmark::DoNotOptimize(host::render_report(d).size());
}
BENCHMARK(BM_RenderReport)->Unit(benchmark::kMillisecond);

// result.json's text for a design with every curve of 4096 values filled (as a calibration
// from a file gives it: no measurement, no verification).
void BM_ResultJsonText(benchmark::State& state) {
  Design d;
  d.rate = SampleRate{48000};
  d.left.bank = d.right.bank = typical_bank();
  auto curve = [](double phase) {
    std::vector<double> v(4096);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = 3 * std::sin(std::log(static_cast<double>(k) + 1) * 5 + phase);
    return v;
  };
  d.target = curve(0.1);
  d.left.measured = curve(0.2);
  d.right.measured = curve(0.3);
  d.left.wanted_db = curve(0.4);
  d.right.wanted_db = curve(0.5);
  SolveCorrectionResult& r = d.solver;
  for (M<double>* m : {&r.f, &r.LResponse, &r.RResponse, &r.LTF2, &r.RTF2}) *m = M<double>::col(curve(0.6));
  for (M<double>* m : {&r.LA, &r.LB, &r.RA, &r.RB}) *m = M<double>(8, 3);
  r.LK = r.RK = r.LGain = r.RGain = M<double>(0.9);
  const Settings s;
  host::ExportedFiles files;
  files.left_fir.path = "correction-left-48000.wav";
  files.right_fir.path = "correction-right-48000.wav";
  for (auto _ : state)
    benchmark::DoNotOptimize(host::result_json_text(s, "ir.wav", nullptr, d, nullptr, files, {}).size());
}
BENCHMARK(BM_ResultJsonText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
