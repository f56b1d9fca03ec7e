// The exports' own cost for a typical design (8 sections per channel at 48 kHz): the
// 65536-tap FIR with its tail energy, the CamillaDSP text, the report page with its
// plots of 4096-bin curves, and result.json's text. The FIR's share of a whole `sondrel
// design` (goal under 50 ms, with every other step) was about 17 %, the report's 10 % and
// result.json's 25 % (48 ms through a built document; its text straight from the values
// is the goal's share, a few ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "drivers/simroom/simroom.h"
#include "host/formats/outputs.h"
#include "host/formats/result_json.h"
#include "host/report/report.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/measure.h"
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
BENCHMARK(BM_RenderReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The built-in simulated room measured once and designed with the seed method, as
// `sondrel calibrate --no-verify --set design.method=seed` designs it.
struct RoomCalibration {
  Settings settings;
  Measurement measurement;
  Design design;
};

const RoomCalibration& room_calibration() {
  static const RoomCalibration c = [] {
    Settings s;
    s.design.method = DesignMethod::seed;
    simroom::Room room = simroom::builtin_room(48000);
    simroom::SimRoom device(room, simroom::room_settings(room));
    Measurement m = measure(device, s);
    Design d = design(m.impulse_responses, m.rate, s);
    return RoomCalibration{s, std::move(m), std::move(d)};
  }();
  return c;
}

// result.json's text for the built-in room's calibration (its measurement included).
void BM_ResultJsonText(benchmark::State& state) {
  const RoomCalibration& c = room_calibration();
  host::ExportedFiles files;
  files.left_fir.path = "correction-left-48000.wav";
  files.right_fir.path = "correction-right-48000.wav";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        host::result_json_text(c.settings, "the simulated room", &c.measurement, c.design, nullptr, files, {}).size());
}
BENCHMARK(BM_ResultJsonText)->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything a calibration writes, from the design to the published directory, each file
// flushed to the disk: what `sondrel calibrate` does after the design (its wall time, the
// disk's flushes included). Goal: under 15 ms, so that a whole `sondrel design` (start-up
// 3 ms, reading 2 ms, the design about 30 ms) stays under 50 ms. Its critical path is the
// longest of the report (data, plots, files), result.json (text, then its flush) and the
// FIRs (one run of each bank for the taps and the tail, then the file and its flush),
// then the swap.
void BM_WriteOutputs(benchmark::State& state) {
  const RoomCalibration& c = room_calibration();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sondrel-bench-outputs";
  std::filesystem::remove_all(dir);
  for (auto _ : state) {
    host::OutputDirectory out(dir, dir.string());
    benchmark::DoNotOptimize(
        host::write_outputs(out, c.settings, "the simulated room", &c.measurement, c.design, {}).left_tail_db);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteOutputs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
