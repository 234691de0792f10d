// The whole simulated machine playing the General MIDI synthesizer as the player does: the
// ring-3 driver opens and starts it on the codec's ring and holds a chord, so every DMA block
// runs the interrupt path, the mixer's render with the synthesizer's fetch, the 8237 and codec
// models. Counters per DMA block: the host time inside VBLEND_Render (mixer and synthesizer),
// the time outside it (the rest of the machine), and simulated seconds per wall second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "hw/codec.h"
#include "machine/card_driver.h"
#include "machine/standard_pc.h"
#include "platform/code_table.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "shared/vblend_api.h"

namespace {

namespace api = shared::qfm3cv;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kStepUs = 5000;  // the player looks at the machine every 5 ms

struct SynthPlayer {
  std::unique_ptr<machine::Pc> pc;
  std::unique_ptr<machine::CardDriver> card;
  hw::Codec* codec = nullptr;
  double render_ns = 0;
  uint64_t renders = 0;
  uint32_t chained = 0;

  SynthPlayer(uint32_t rate, uint32_t voices, bool reverb, int notes) {
    pc = std::make_unique<machine::Pc>(machine::DefaultSystemIni());
    codec = machine::AddConfigModeChip(*pc).codec;
    machine::AddDrivers(*pc);
    pc->Boot();
    card = std::make_unique<machine::CardDriver>(*pc, pc->vmm().sys_vm());
    auto& plat = pc->plat();
    const uint32_t hook = plat.code.Register("TimedRender", [this, &plat](platform::Regs& r) {
      const auto t0 = Clock::now();
      plat.code.Call(chained, r);
      render_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
      ++renders;
    });
    chained = plat.services.Hook(shared::vblend::ServiceNumber(shared::vblend::kRender), hook);

    const machine::CardDriver::InstanceCopy instance = card->CopyInstance().value();
    card->UnmaskLine(instance.U8(api::instance::kWssIrq));
    card->Acquire(instance.U16(api::instance::kWssBase), api::kResWaveOut);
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
      const uint32_t channel = uint32_t(n % 4), key = uint32_t(36 + 3 * n);
      card->SynthShortMsg(0, 0x90 | channel | key << 8 | 100u << 16);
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
  double wall_ns = 0;
  const double render_ns_at_start = p.render_ns;
  const uint64_t blocks_at_start = p.renders;
  uint64_t sim_us = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    p.Step();
    wall_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    sim_us += kStepUs;
  }
  const double blocks = double(p.renders - blocks_at_start);
  const double render_ns = p.render_ns - render_ns_at_start;
  state.counters["sim_s_per_wall_s"] = double(sim_us) * 1e3 / wall_ns;
  state.counters["blocks"] = blocks;
  state.counters["outside_render_us_per_block"] = blocks > 0 ? (wall_ns - render_ns) / blocks / 1e3 : 0;
  state.counters["render_us_per_block"] = blocks > 0 ? render_ns / blocks / 1e3 : 0;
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
