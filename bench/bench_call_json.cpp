// The JSON path of `sondrel call solvecorrection` on the realistic 48 kHz pair
// (tests/correction/measurement_pair.h): reading the 18 inputs (about 24,600 numbers)
// and writing the results (about 25,000 numbers). Together with the solver (bench
// bench_solvecorrection) and the process start they make the command's wall time, whose
// goal is under 25 ms; the reading and the writing here should each stay under 3 ms.
//
//   build/bench/bench_call_json --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//   build/bench/bench_call_json --write-input=FILE   (the command's standard input, for timing it)
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "host/formats/json_values.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/frame.h"
#include "tests/correction/measurement_pair.h"

namespace {

using sondrel::M;

std::vector<M<double>> realistic_inputs() {
  const sondrel::test::CorrectionCase c = sondrel::test::realistic_case();
  return {c.ITF,
          c.LTF,
          c.RTF,
          c.f,
          M<double>(c.TransitionF),
          M<double>(c.MaxBoostLF),
          M<double>(c.MaxBoostHF),
          M<double>(c.FilterOrder),
          M<double>(c.CornerF),
          c.w,
          M<double>(c.iter),
          M<double>(c.wMaxGrpDelay),
          M<double>(c.Fs),
          M<double>(c.minbiquadvalue),
          M<double>(c.maxbiquadvalue),
          M<double>(c.AveFreq),
          M<double>(c.LFLimit),
          M<double>(c.HFLimit)};
}

std::string input_text() {
  std::string text = "[";
  bool first = true;
  for (const M<double>& x : realistic_inputs()) {
    if (!first) text += ",";
    first = false;
    text += sondrel::host::value_to_json(x).dump();
  }
  return text + "]";
}

const std::vector<std::string> input_names = {
    "ITF", "LTF",  "RTF",          "f",  "TransitionF",    "MaxBoostLF",     "MaxBoostHF", "FilterOrder", "CornerF",
    "w",   "iter", "wMaxGrpDelay", "Fs", "minbiquadvalue", "maxbiquadvalue", "AveFreq",    "LFLimit",     "HFLimit"};

// Goal: under 3 ms (was 15-20 ms through the document reader).
void BM_ReadCallInputs(benchmark::State& state) {
  const std::string text = input_text();
  for (auto _ : state) benchmark::DoNotOptimize(sondrel::host::inputs_from_json_text(text, input_names, "r"));
}
BENCHMARK(BM_ReadCallInputs)->Unit(benchmark::kMillisecond);

// As the command reads them: the text with the parser's padding after it, read in place.
void BM_ReadCallInputsInPlace(benchmark::State& state) {
  const std::string text = input_text();
  sondrel::host::JsonInputText padded(text.size());
  padded.append(text.data(), text.size());
  const std::string_view in_place = padded.padded();
  for (auto _ : state)
    benchmark::DoNotOptimize(sondrel::host::inputs_from_padded_json_text(in_place, input_names, "r"));
}
BENCHMARK(BM_ReadCallInputsInPlace)->Unit(benchmark::kMillisecond);

// The document reader, for comparison.
void BM_ReadCallInputsByDocument(benchmark::State& state) {
  const std::string text = input_text();
  for (auto _ : state) {
    const nlohmann::json doc = nlohmann::json::parse(text);
    std::vector<M<double>> in;
    for (std::size_t k = 0; k < doc.size(); ++k) in.push_back(sondrel::host::value_from_json(doc[k], "x"));
    benchmark::DoNotOptimize(in);
  }
}
BENCHMARK(BM_ReadCallInputsByDocument)->Unit(benchmark::kMillisecond);

// The solver's results on the realistic pair, written as the command writes them.
// Goal: under 3 ms.
void BM_WriteCallResults(benchmark::State& state) {
  const std::vector<M<double>> in = realistic_inputs();
  sondrel::SolveCorrectionResult r =
      sondrel::solvecorrection(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], in[10], in[11],
                               in[12], in[13], in[14], in[15], in[16], in[17]);
  const std::vector<const M<double>*> results = {&r.LA,    &r.LB,    &r.LK,        &r.RA,        &r.RB,   &r.RK,  &r.f,
                                                 &r.LGain, &r.RGain, &r.LResponse, &r.RResponse, &r.LTF2, &r.RTF2};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = "{";
    for (const M<double>* x : results) {
      if (out.size() > 1) out.push_back(',');
      sondrel::host::append_json_name(out, "x");
      sondrel::host::append_value_json(out, *x);
    }
    out.push_back('}');
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteCallResults)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--write-input=", 14) == 0) {
      std::ofstream(argv[k] + 14) << input_text() << "\n";
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
