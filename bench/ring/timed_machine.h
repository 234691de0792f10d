// The standard machine booted with the card's ring-3 driver in the system VM holding wave out,
// and the host time spent inside VBLEND_Render counted, so that a benchmark tells the mixer's
// render (with the synthesizer's fetch) from the rest of the machine, per DMA block.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "hw/codec.h"
#include "machine/card_driver.h"
#include "machine/standard_pc.h"
#include "platform/code_table.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "shared/vblend_api.h"

namespace ring_bench {

namespace api = shared::qfm3cv;
using Clock = std::chrono::steady_clock;

struct TimedMachine {
  std::unique_ptr<machine::Pc> pc;
  std::unique_ptr<machine::CardDriver> card;
  hw::Codec* codec = nullptr;
  uint32_t key = 0;
  double render_ns = 0;
  uint64_t renders = 0;
  uint32_t chained = 0;

  TimedMachine() {
    pc = std::make_unique<machine::Pc>(machine::DefaultSystemIni());
    const machine::ConfigModeChip chip = machine::AddConfigModeChip(*pc);
    machine::StopRecording(chip);  // as the player runs it
    codec = chip.codec;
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
  }
};

// Times `step` (each `step_us` of simulated time) over the benchmark's iterations and reports
// simulated seconds per wall second and the host time per DMA block inside and outside the render.
inline void MeasureSteps(benchmark::State& state, TimedMachine& m, uint64_t step_us, const std::function<void()>& step) {
  double wall_ns = 0;
  const double render_ns_at_start = m.render_ns;
  const uint64_t blocks_at_start = m.renders;
  uint64_t sim_us = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    step();
    wall_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    sim_us += step_us;
  }
  const double blocks = double(m.renders - blocks_at_start);
  const double render_ns = m.render_ns - render_ns_at_start;
  state.counters["sim_s_per_wall_s"] = double(sim_us) * 1e3 / wall_ns;
  state.counters["blocks"] = blocks;
  state.counters["outside_render_us_per_block"] = blocks > 0 ? (wall_ns - render_ns) / blocks / 1e3 : 0;
  state.counters["render_us_per_block"] = blocks > 0 ? render_ns / blocks / 1e3 : 0;
}

}  // namespace ring_bench
