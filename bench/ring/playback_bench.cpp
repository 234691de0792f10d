// The whole simulated machine playing a wave file through the wave stream at 44100 Hz 16-bit
// stereo: simulated seconds per wall second, and the host time per DMA block spent outside
// VBLEND_Render (interrupt dispatch, port traffic, the 8237 and codec models, service calls).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "hw/codec.h"
#include "machine/card_driver.h"
#include "machine/standard_pc.h"
#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/ddb.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "shared/vblend_api.h"

namespace {

namespace api = shared::qfm3cv;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrames = 4096;   // per buffer: 16 KB
constexpr int kBuffers = 8;          // about 0.74 s queued
constexpr uint64_t kStepUs = 50000;  // the ring-3 driver re-queues every 50 ms

struct Player {
  std::unique_ptr<machine::Pc> pc;
  std::unique_ptr<machine::CardDriver> card;
  hw::Codec* codec = nullptr;
  uint32_t key = 0;
  std::vector<machine::CardDriver::WaveBuffer> buffers;
  double render_ns = 0;
  uint64_t renders = 0;
  uint32_t chained = 0;

  Player() {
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
    key = instance.U32(api::instance::kInstanceKey);
    card->UnmaskLine(instance.U8(api::instance::kWssIrq));
    card->Acquire(instance.U16(api::instance::kWssBase), api::kResWaveOut);
    card->StreamOpen();
    card->StreamSetVolume(0xFFFFFFFF);
    card->StreamStart(key, 44100, 3);
    // A 440 Hz tone, different in each buffer so that nothing is trivially constant.
    for (int b = 0; b < kBuffers; ++b) {
      const machine::CardDriver::WaveBuffer buf = card->AllocBuffer(kFrames * 4, api::kWaveHdrBytes);
      std::vector<uint8_t> data(kFrames * 4);
      for (uint32_t i = 0; i < kFrames; ++i) {
        const auto s = int16_t(12000 * std::sin(2 * M_PI * 440 * double(b * kFrames + i) / 44100));
        for (int c = 0; c < 2; ++c) data[4 * i + 2 * c] = uint8_t(s), data[4 * i + 2 * c + 1] = uint8_t(uint16_t(s) >> 8);
      }
      card->FillBuffer(buf, data, api::kWhdrInQueue);
      card->Queue(key, buf);
      buffers.push_back(buf);
    }
  }

  // One step of simulated time, then every returned buffer queued again. The captured DAC
  // output is dropped as a player would write it out, so memory stays bounded.
  void Step() {
    pc->RunFor(kStepUs);
    codec->ClearDac();
    for (const machine::CardDriver::WaveBuffer& b : buffers) {
      if (!card->Done(b)) continue;
      card->ResetHeader(b, kFrames * 4, api::kWhdrInQueue);
      card->Queue(key, b);
    }
  }
};

void BM_PlayWave(benchmark::State& state) {
  Player p;
  p.Step();  // past the lead-in
  double wall_ns = 0;
  double render_ns_at_start = p.render_ns;
  uint64_t sim_us = 0;
  const uint64_t blocks_at_start = p.renders;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    p.Step();
    wall_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    sim_us += kStepUs;
  }
  const double blocks = double(p.renders - blocks_at_start);
  const double outside_ns = wall_ns - (p.render_ns - render_ns_at_start);
  state.counters["sim_s_per_wall_s"] = double(sim_us) * 1e3 / wall_ns;
  state.counters["blocks"] = blocks;
  state.counters["outside_render_us_per_block"] = blocks > 0 ? outside_ns / blocks / 1e3 : 0;
  state.counters["render_us_per_block"] = blocks > 0 ? (p.render_ns - render_ns_at_start) / blocks / 1e3 : 0;
}
BENCHMARK(BM_PlayWave)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
