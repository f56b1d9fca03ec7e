// Writes the report of a synthetic calibration for the browser check:
//   make_report DIR [full|design|unreliable]
// "full" (the default) has every plot; "design" leaves out what only a measurement run
// has (the per-pass error), as the design from an impulse-response file does;
// "unreliable" is the full report of a run whose recording clipped and whose right
// loudspeaker hardly played, with the warnings such a run gives.
#include <cstdio>
#include <exception>
#include <string>

#include "host/report/report.h"
#include "tests/host/report_fixture.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_report DIR [full|design|unreliable]\n");
    return 2;
  }
  const std::string variant = argc == 3 ? argv[2] : "full";
  try {
    sondrel::host::ReportData d = sondrel::test::synthetic_report();
    if (variant == "design") {
      d.Lerror = {};
      d.Rerror = {};
      d.passes = -1;
      d.source = "ir.wav";
    } else if (variant == "unreliable") {
      d.doubts = {
          "The recording clipped in 9 passes: the measured responses are distorted, and so is every curve "
          "drawn from them.",
          "The right loudspeaker is 31 dB quieter than the other at the microphone: it may be dead, "
          "disconnected or muted."};
      d.warnings = {
          "the recording clipped in 9 passes (5120 samples at the 16-bit limits, Volume 0.0625): lower the "
          "input gain",
          "the right loudspeaker is 31 dB quieter than the left at the microphone; check its cable and "
          "amplifier"};
    } else if (variant != "full") {
      std::fprintf(stderr, "make_report: unknown variant %s\n", variant.c_str());
      return 2;
    }
    std::printf("%s\n", sondrel::host::write_report(argv[1], d).string().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_report: %s\n", e.what());
    return 1;
  }
}
