// Render speed of the mixer in output frames per second: three inputs (44100 Hz 16-bit stereo,
// 22050 Hz 16-bit mono, 11025 Hz 8-bit mono) into 44100 Hz 16-bit stereo in 216-frame blocks,
// a single same-rate input, and a plain loop doing the three-input work without the channel
// machinery, so that the ratio between the two is measured in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/code_table.h"
#include "platform/control_messages.h"
#include "platform/ddb.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/vblend_api.h"
#include "vblend/vblend.h"

namespace {

namespace api = shared::vblend;

constexpr uint32_t kBlock = 216;
// A power of two, so BM_ReferenceLoopThreeInputs can wrap a position with a mask where the fetch
// callback uses a modulo.
constexpr uint32_t kSourceFrames = 1u << 16;

// The same seed gives the same bytes, so seeds 1, 2 and 3 feed the mixer and the reference loop
// identical inputs.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// A fetch callback's data: a looping block of host bytes.
struct LoopSource {
  // Must hold kSourceFrames * frame_bytes bytes: the fetch wraps at kSourceFrames and doesn't look
  // at data.size().
  std::vector<uint8_t> data;
  uint32_t frame_bytes;
  uint32_t cursor = 0;  // frames
};

class MixerMachine {
 public:
  // The service table is registered before the two init messages, and the output is opened and
  // running before an input is added. plat is declared ahead of driver because driver is
  // constructed from it.
  MixerMachine() : plat(16u << 20), driver(plat) {
    plat.services.RegisterDevice(api::kDeviceId, driver.ddb().services);
    Control(platform::msg::kSysCriticalInit);
    Control(platform::msg::kDeviceInit);
    // One page is enough: a block is 216 frames of 4 bytes, 864 in total.
    out = plat.vmm.PageAllocate(1, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed).linear;
    Call(api::kOpen, {.eax = 44100, .ebx = 3, .edi = 1});
    Call(api::kRun, {.edx = api::kOutputHandle});
  }

  // The callback keeps references to this object and to source, so both must stay in place as long
  // as Render is called. format has to agree with source.frame_bytes: 3 goes with 4 bytes, 2 with
  // 2 and 0 with 1.
  void AddInput(uint32_t rate, uint32_t format, LoopSource& source, uint32_t volume) {
    const uint32_t fetch = plat.code.Register("bench_fetch", [this, &source](platform::Regs& r) {
      uint8_t* dst = plat.memory.Span(r.ebx, r.ecx * source.frame_bytes).data();
      // A request may cross the end of the source, so it is copied in runs. With cursor 65500 and
      // 100 frames wanted, the first run is 36 frames, the cursor wraps to 0, and the second run
      // copies the other 64.
      for (uint32_t left = r.ecx; left;) {
        const uint32_t run = std::min(left, kSourceFrames - source.cursor);
        std::memcpy(dst, source.data.data() + size_t(source.cursor) * source.frame_bytes, run * source.frame_bytes);
        dst += run * source.frame_bytes;
        source.cursor = (source.cursor + run) % kSourceFrames;
        left -= run;
      }
      r.eax = api::kFetchKeepRunning;
    });
    const uint32_t handle = Call(api::kOpen, {.eax = rate, .ebx = format, .ecx = fetch});
    Call(api::kSetVolume, {.eax = volume, .edx = handle});
    Call(api::kRun, {.edx = handle});
  }

  uint32_t Render() { return Call(api::kRender, {.ebx = out, .ecx = kBlock}); }

  platform::Platform plat;
  vblend::Vblend driver;
  uint32_t out = 0;

 private:
  void Control(uint32_t message) {
    platform::Regs r{.eax = message};
    plat.code.Call(driver.ddb().control_proc, r);
  }
  // The registers are passed by value, so a caller sees nothing of the service's changes but eax;
  // for kOpen that is the handle which kSetVolume and kRun then take in edx.
  uint32_t Call(api::Service s, platform::Regs r) {
    plat.services.Call(api::ServiceNumber(s), r);
    return r.eax;
  }
};

void SetFrameCounter(benchmark::State& state) {
  // kIsRate divides by the elapsed time: 1000 iterations in one second report 216000 frames per
  // second.
  state.counters["out_frames_per_s"] =
      benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate);
}

void BM_MixerThreeInputs(benchmark::State& state) {
  MixerMachine m;
  LoopSource a{Noise(kSourceFrames * 4, 1), 4};
  LoopSource b{Noise(kSourceFrames * 2, 2), 2};
  LoopSource c{Noise(kSourceFrames * 1, 3), 1};
  // The volumes repeat the left and right gains of the PlainInput values in the reference loop,
  // which keeps the two benchmarks comparable.
  m.AddInput(44100, 3, a, api::VolumeDword(0xC000, 0xB000));
  m.AddInput(22050, 2, b, api::VolumeDword(0x8000, 0x9000));
  m.AddInput(11025, 0, c, api::VolumeDword(0x7000, 0x6000));
  for (auto _ : state) benchmark::DoNotOptimize(m.Render());
  SetFrameCounter(state);
}
BENCHMARK(BM_MixerThreeInputs);

void BM_MixerDirectCopy(benchmark::State& state) {
  MixerMachine m;
  LoopSource a{Noise(kSourceFrames * 4, 1), 4};
  m.AddInput(44100, 3, a, 0xFFFFFFFF);
  for (auto _ : state) benchmark::DoNotOptimize(m.Render());
  SetFrameCounter(state);
}
BENCHMARK(BM_MixerDirectCopy);

// The same three-input work as one plain loop over host arrays.
struct PlainInput {
  const uint8_t* data;
  // Source frames per output frame in 16.16 fixed point: 22050 Hz into 44100 Hz is 0x8000, a half.
  uint32_t step;
  uint32_t position = 0;  // frames, wrapping at kSourceFrames
  uint32_t fraction = 0;
  // Gains are fractions of 0x10000, so 0xC000 scales by 0.75.
  int32_t gain_left, gain_right;
  int32_t peak_left = 0, peak_right = 0;
  int32_t magnitude_left = 0, magnitude_right = 0;
};

// Peaks keep their magnitude beside them, as the mixer does.
inline void Peak(int32_t& peak, int32_t& magnitude, int32_t v) {
  // The comparison is strict, so of two equal magnitudes the earlier one stays, with its sign.
  const int32_t m = std::abs(v);
  if (m > magnitude) {
    magnitude = m;
    peak = v;
  }
}

// f is a 16-bit fraction: s0 = 100, s1 = 200 and f = 0x8000 give 150. The product is formed in 64
// bits because a difference of 65535 times a fraction near 65535 doesn't fit in 32.
inline int32_t Lerp(int32_t s0, int32_t s1, uint32_t f) { return s0 + int32_t((int64_t(s1 - s0) * f) >> 16); }

inline int16_t S16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void BM_ReferenceLoopThreeInputs(benchmark::State& state) {
  const std::vector<uint8_t> da = Noise(kSourceFrames * 4, 1), db = Noise(kSourceFrames * 2, 2),
                             dc = Noise(kSourceFrames * 1, 3);
  PlainInput a{da.data(), 0x10000, 0, 0, 0xC000, 0xB000};
  PlainInput b{db.data(), 0x8000, 0, 0, 0x8000, 0x9000};
  PlainInput c{dc.data(), 0x4000, 0, 0, 0x7000, 0x6000};
  std::vector<uint8_t> out(kBlock * 4);
  int32_t out_peak_left = 0, out_peak_right = 0, out_magnitude_left = 0, out_magnitude_right = 0;
  constexpr uint32_t kMask = kSourceFrames - 1;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlock; ++i) {
      // Input a: same rate, 16-bit stereo.
      const uint8_t* fa = a.data + ((a.position + i) & kMask) * 4;
      // The largest gain here, 0xC000, times a sample of magnitude 32768 is 1610612736, which
      // still fits in int32_t.
      int32_t al = (a.gain_left * S16(fa)) >> 16, ar = (a.gain_right * S16(fa + 2)) >> 16;
      Peak(a.peak_left, a.magnitude_left, al);
      Peak(a.peak_right, a.magnitude_right, ar);
      // Input b: 16-bit mono, interpolated.
      const int32_t bv = Lerp(S16(b.data + (b.position & kMask) * 2), S16(b.data + ((b.position + 1) & kMask) * 2),
                              b.fraction);
      const int32_t bl = (b.gain_left * bv) >> 16, br = (b.gain_right * bv) >> 16;
      Peak(b.peak_left, b.magnitude_left, bl);
      Peak(b.peak_right, b.magnitude_right, br);
      // With step 0x8000 the fraction goes 0, 0x8000, then carries into position, so b moves one
      // source frame per two output frames. The carry is masked off afterwards so that Lerp gets
      // 16 bits.
      b.fraction += b.step;
      b.position += b.fraction >> 16;
      b.fraction &= 0xFFFF;
      // Input c: 8-bit mono, interpolated.
      const int32_t cv = Lerp((int32_t(c.data[c.position & kMask]) - 0x80) * 256,
                              (int32_t(c.data[(c.position + 1) & kMask]) - 0x80) * 256, c.fraction);
      const int32_t cl = (c.gain_left * cv) >> 16, cr = (c.gain_right * cv) >> 16;
      Peak(c.peak_left, c.magnitude_left, cl);
      Peak(c.peak_right, c.magnitude_right, cr);
      c.fraction += c.step;
      c.position += c.fraction >> 16;
      c.fraction &= 0xFFFF;

      const int32_t left = al + bl + cl, right = ar + br + cr;
      // The output peaks are taken before clamping, so they can exceed the 16-bit range.
      Peak(out_peak_left, out_magnitude_left, left);
      Peak(out_peak_right, out_magnitude_right, right);
      const int16_t l16 = int16_t(std::clamp(left, -32767, 32767));
      const int16_t r16 = int16_t(std::clamp(right, -32767, 32767));
      std::memcpy(&out[i * 4], &l16, 2);
      std::memcpy(&out[i * 4 + 2], &r16, 2);
    }
    // Input a is indexed by position + i inside the block and so advances once here, while b and c
    // advance per frame.
    a.position += kBlock;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(a.peak_left + b.peak_left + c.peak_left + out_peak_left + out_peak_right);
  SetFrameCounter(state);
}
BENCHMARK(BM_ReferenceLoopThreeInputs);

}  // namespace

BENCHMARK_MAIN();
