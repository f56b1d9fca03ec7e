// Runs audio through a correction in blocks, as a playback engine does: the banks designed
// from a stereo impulse-response WAV, the input a stereo WAV of music (or, without one, a
// second of a 100 Hz tone), the corrected audio written to OUT.wav.
//
//   build/examples/process_audio ir.wav out.wav [music.wav]
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "sondrel/sondrel.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s IR.wav OUT.wav [MUSIC.wav]\n", argv[0]);
    return 2;
  }
  try {
    const sondrel::WavFile ir = sondrel::read_wav(argv[1]);
    sondrel::Design d = sondrel::design(sondrel::stereo_pair(ir, argv[1]), sondrel::SampleRate{ir.rate}, {});

    std::vector<std::vector<double>> audio(2);
    if (argc == 4) {
      sondrel::ImpulseResponses music = sondrel::stereo_pair(sondrel::read_wav(argv[3]), argv[3]);
      audio = {std::move(music.left), std::move(music.right)};
    } else {
      for (int n = 0; n < static_cast<int>(ir.rate); ++n) {
        const double x = 0.25 * std::sin(2 * 3.14159265358979 * 100 * n / ir.rate);
        audio[0].push_back(x);
        audio[1].push_back(x);
      }
    }
    // Blocks of 256 frames: each bank keeps its state from one block to the next.
    constexpr std::size_t block = 256;
    sondrel::ParallelBank* banks[2] = {&d.left.bank, &d.right.bank};
    for (int c = 0; c < 2; ++c)
      for (std::size_t at = 0; at < audio[c].size(); at += block) {
        std::span<double> part(audio[c].data() + at, std::min(block, audio[c].size() - at));
        banks[c]->process(part, part);
      }
    sondrel::write_wav(argv[2], audio, static_cast<int>(ir.rate));
    std::printf("wrote %s: %zu frames through %zu + %zu sections\n", argv[2], audio[0].size(),
                d.left.bank.sections().size(), d.right.bank.sections().size());
  } catch (const sondrel::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.text().c_str());
    return 1;
  }
  return 0;
}
