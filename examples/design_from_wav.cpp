// Designs the loudspeaker corrections from a stereo impulse-response WAV measured by any
// tool (channel 1 left, channel 2 right) and prints each channel's parallel bank.
//
//   build/examples/design_from_wav ir.wav
#include <cstdio>

#include "sondrel/sondrel.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IR.wav\n", argv[0]);
    return 2;
  }
  try {
    const sondrel::WavFile wav = sondrel::read_wav(argv[1]);
    sondrel::Settings settings;
    settings.design.FilterOrder = 16;  // eight sections per channel
    const sondrel::Design d =
        sondrel::design(sondrel::stereo_pair(wav, argv[1]), sondrel::SampleRate{wav.rate}, settings);
    for (const auto* ch : {&d.left, &d.right}) {
      const char* side = ch == &d.left ? "left" : "right";
      std::printf("%s: %zu sections, gain %.5f, direct %.6f; %.2f dB -> %.2f dB from the target\n", side,
                  ch->bank.sections().size(), ch->bank.gain(), ch->bank.direct(), ch->distance.before_db,
                  ch->distance.after_db);
      for (const sondrel::Biquad& s : ch->bank.sections())
        std::printf("  b = [%.8f %.8f %.8f]  a = [1 %.8f %.8f]\n", s.b0, s.b1, s.b2, s.a1, s.a2);
    }
    for (const auto& w : d.warnings) std::printf("warning: %s\n", w.c_str());
  } catch (const sondrel::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.text().c_str());
    return 1;
  }
  return 0;
}
