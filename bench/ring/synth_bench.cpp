// The whole simulated machine playing the General MIDI synthesizer as the player does: the
// ring-3 driver opens and starts it on the codec's ring and holds a chord, so every DMA block
// runs the interrupt path, the mixer's render with the synthesizer's fetch, the 8237 and codec
// models. Counters per DMA block: the host time inside VBLEND_Render (mixer and synthesizer),
// the time outside it (the rest of the machine), and simulated seconds per wall second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/ring/timed_machine.h"
#include "hw/codec.h"
#include "machine/card_driver.h"

namespace {

constexpr uint64_t kStepUs = 5000;  // the player looks at the machine every 5 ms

struct SynthPlayer : ring_bench::TimedMachine {
  SynthPlayer(uint32_t rate, uint32_t voices, bool reverb, int notes) {
    card->SynthOpen();
    card->SynthSetRate(rate);
    card->SynthSetVoices(voices);
    card->SynthSetEffect(reverb ? 1 : 0);
    card->SynthStart(0);
    card->SynthSetVolume(0xFFFFFFFF);
    // Sustained organ and strings on four channels, the chord spread over the keyboard.
    const uint32_t programs[4] = {19, 48, 16, 52};
    for (uint32_t c = 0; c < 4; ++c) card->SynthShortMsg(0, 0xC0 | c | programs[c] << 8);
    for (int n = 0; n < notes; ++n) {
      const uint32_t channel = uint32_t(n % 4), note = uint32_t(36 + 3 * n);
      card->SynthShortMsg(0, 0x90 | channel | note << 8 | 100u << 16);
    }
  }

  void Step() {
    pc->RunFor(kStepUs);
    codec->ClearDac();
  }
};

void BM_PlaySynth(benchmark::State& state) {
  SynthPlayer p(uint32_t(state.range(0)), 32, state.range(1) != 0, int(state.range(2)));
  for (int i = 0; i < 20; ++i) p.Step();  // past the lead-in and the attacks
  ring_bench::MeasureSteps(state, p, kStepUs, [&p] { p.Step(); });
}
BENCHMARK(BM_PlaySynth)
    ->ArgNames({"rate", "reverb", "notes"})
    ->Args({22050, 0, 1})
    ->Args({22050, 0, 16})
    ->Args({22050, 1, 16})
    ->Args({44100, 0, 16})
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
