// The whole simulated machine playing a wave file through the wave stream at 44100 Hz 16-bit
// stereo: simulated seconds per wall second, and the host time per DMA block spent outside
// VBLEND_Render (interrupt dispatch, port traffic, the 8237 and codec models, service calls).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/ring/timed_machine.h"
#include "hw/codec.h"
#include "machine/card_driver.h"
#include "shared/qfm3cv_api.h"

namespace {

namespace api = shared::qfm3cv;

constexpr uint32_t kFrames = 4096;   // per buffer: 16 KB
constexpr int kBuffers = 8;          // about 0.74 s queued
constexpr uint64_t kStepUs = 50000;  // the ring-3 driver re-queues every 50 ms

struct Player : ring_bench::TimedMachine {
  std::vector<machine::CardDriver::WaveBuffer> buffers;

  Player() {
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
  ring_bench::MeasureSteps(state, p, kStepUs, [&p] { p.Step(); });
}
BENCHMARK(BM_PlayWave)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
