// Rendering cost of the synthesizer engine: 24 and 32 sustained voices at 22050 and 44100 Hz,
// with and without the reverb, next to a plain interpolating loop over 8-bit looped waves (no
// envelope) so the ratio is measured in one run. Counters: voice-frames per second and
// real-time factor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/vmm.h"
#include "vtone/engine.h"
#include "vtone/reverb.h"

namespace {

using namespace vtone;

constexpr int kFrames = 256;  // one mixer block
constexpr int kLoop = 2048;

// harmonic whole cycles fit in kLoop samples, so the end of the loop runs on into its start
// without a jump. The amplitude of 100 stays within int8_t.
std::vector<int8_t> SineLoop(int harmonic) {
  std::vector<int8_t> s(kLoop);
  for (int i = 0; i < kLoop; ++i) s[i] = int8_t(std::lround(100 * std::sin(2 * M_PI * harmonic * i / kLoop)));
  return s;
}

// A bank of 8 looped waves and one sustained instrument per wave, on programs 0..7.
std::vector<uint8_t> BuildBank() {
  constexpr uint32_t kWaves = 8;
  std::vector<uint8_t> pcm;
  std::vector<WaveRecord> waves;
  for (uint32_t w = 0; w < kWaves; ++w) {
    const auto loop = SineLoop(int(w) + 1);
    // The last value is the wave's byte offset in the PCM data, read before its samples are
    // appended: 0, 2049, 4098 and so on.
    WaveRecord r{44100, 0, kLoop * kPositionOne, kLoop / 2 * kPositionOne, int32_t(pcm.size())};
    pcm.insert(pcm.end(), loop.begin(), loop.end());
    // The first sample is repeated after the loop, so interpolating from the last sample reaches
    // the value the loop restarts with.
    pcm.push_back(uint8_t(loop[0]));
    waves.push_back(r);
  }
  const uint32_t pcm_at = PcmAreaOffset(kWaves, kWaves);
  std::vector<uint8_t> bank(pcm_at + pcm.size() + 1, 0);
  BankHeader h{pcm_at + uint32_t(pcm.size()), 0, kWaves, kWaves, 18, uint32_t(pcm.size())};
  std::memcpy(bank.data(), &h, sizeof h);
  std::memset(bank.data() + kDrumMapOffset, 0xFF, kDrumMapEntries * 4);
  // Every key of a program plays the same instrument, chosen by the program number modulo 8, and
  // the second layer is left empty. One note therefore names one instrument.
  for (uint32_t p = 0; p < kPrograms; ++p)
    for (uint32_t k = 0; k < kKeys; ++k) {
      const uint32_t entries[2] = {p % kWaves, kNoInstrument};
      for (uint32_t l = 0; l < 2; ++l) std::memcpy(bank.data() + ProgramMapEntryOffset(p, l, k), &entries[l], 4);
    }
  for (uint32_t i = 0; i < kWaves; ++i) {
    InstrumentRecord r{};
    r.Wave = int32_t(i);
    // Wave i holds i + 1 cycles in 2048 samples, so its own pitch at 44100 Hz is about 21.53 * (i
    // + 1) Hz, written here in sixteenths of a hertz: 344 for the first wave, 689 for the second.
    r.PitchRoot = 16 * 44100 * (int32_t(i) + 1) / kLoop;
    r.AttackIndex = 12;
    r.Decay1Index = 0;
    r.Decay2Index = 0;
    r.ReleaseIndex = 8;
    r.SustainIndex = 1;
    r.VelocityGain = 60;
    // Pans run from -2 to 2 and start again at the sixth instrument.
    r.Pan = int8_t(int(i % 5) - 2);
    std::memcpy(bank.data() + kInstrumentsOffset + i * kInstrumentRecordBytes, &r, sizeof r);
  }
  std::memcpy(bank.data() + WaveRecordsOffset(kWaves), waves.data(), waves.size() * sizeof(WaveRecord));
  std::memcpy(bank.data() + pcm_at, pcm.data(), pcm.size());
  return bank;
}

// Member order matters: engine and reverb are constructed from plat's memory, and reverb also
// takes plat.cpu and fpu, so those are declared first.
struct Synth {
  platform::Platform plat{64u << 20};
  FpUnit fpu;
  Engine engine{plat.memory};
  Reverb reverb{plat.memory, plat.cpu, fpu};
  uint32_t output = 0, send = 0;

  Synth(uint32_t rate, uint32_t voices) {
    const auto bank = BuildBank();
    // Rounds up to whole pages: 4096 bytes take one page, 4097 take two.
    const uint32_t pages = uint32_t(bank.size() + 4095) / 4096;
    auto alloc = [&](uint32_t n) {
      return plat.vmm.PageAllocate(n, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed).linear;
    };
    const uint32_t address = alloc(pages);
    // The bank has to be in the machine's memory before SynthLoad is given its address, and
    // loading comes before starting and playing.
    plat.memory.WriteBytes(address, bank.data(), uint32_t(bank.size()));
    output = alloc(1);
    send = alloc(1);
    engine.SynthLoad(address);
    engine.SynthStart(rate, voices);
    engine.SynthSetMode(1);
    engine.SynthSetSend(1);
    reverb.ReverbReset(rate, 0, 2);
    for (uint32_t v = 0; v < voices; ++v) {
      const uint32_t channel = v % 8 == 9 ? 0 : v % 8;
      // The program change precedes the note on the same channel, so the note sounds with the
      // intended instrument. Voice 10 sets program 2 on channel 2, then plays key 50 at velocity
      // 100. Keys are 40 + v, so no key is struck twice.
      engine.SynthShortMsg(0xC0 | channel | (v % 8) << 8);
      engine.SynthShortMsg(0x90 | channel | (40 + v) << 8 | 100 << 16);
    }
    // Past the attack: the voices hold their sustain level from here on.
    for (int i = 0; i < 200; ++i) engine.SynthRender(output, kFrames, send);
  }
};

void EngineRender(benchmark::State& state) {
  const uint32_t rate = uint32_t(state.range(0));
  const uint32_t voices = uint32_t(state.range(1));
  const bool with_reverb = state.range(2) != 0;
  Synth s(rate, voices);
  for (auto _ : state) {
    s.engine.SynthRender(s.output, kFrames, s.send);
    if (with_reverb) s.reverb.ReverbProcess(s.output, kFrames, s.send);
  }
  // The counters multiply by the requested number of voices; had one ended during the run, they
  // would claim work that wasn't done.
  if (s.engine.state().ActiveVoices != voices) state.SkipWithError("voices fell silent");
  const double frames = double(kFrames) * double(state.iterations());
  state.counters["voice_frames_per_s"] = benchmark::Counter(frames * voices, benchmark::Counter::kIsRate);
  // Seconds of sound made per second of running time: 44100 frames rendered in half a second at
  // 44100 Hz give 2.
  state.counters["x_realtime"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(EngineRender)
    ->ArgNames({"rate", "voices", "reverb"})
    ->ArgsProduct({{22050, 44100}, {24, 32}, {0, 1}});

// The reverb alone, per frame.
void ReverbOnly(benchmark::State& state) {
  // The engine last runs in the constructor, so the timed loop contains no voice rendering.
  Synth s(44100, 8);
  for (auto _ : state) s.reverb.ReverbProcess(s.output, kFrames, s.send);
  const double frames = double(kFrames) * double(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime_44k"] = benchmark::Counter(frames / 44100, benchmark::Counter::kIsRate);
}
BENCHMARK(ReverbOnly);

// Reference: position, step, gain and pan over 8-bit looped waves into 32-bit stereo sums,
// with linear interpolation and nothing else.
void PlainInterpolatingLoop(benchmark::State& state) {
  const int voices = int(state.range(0));
  std::vector<std::vector<int8_t>> waves;
  for (int w = 0; w < 8; ++w) {
    auto s = SineLoop(w + 1);
    s.push_back(s[0]);
    waves.push_back(s);
  }
  struct V {
    // Points into waves, which is complete before the first V is made and doesn't grow afterwards,
    // so the pointer stays valid.
    const int8_t* pcm;
    // Positions and steps have 12 fraction bits: a step of 3000 is about 0.73 samples per frame.
    int32_t position, step, gain;
    int left_shift, right_shift;
  };
  std::vector<V> vs;
  for (int v = 0; v < voices; ++v)
    vs.push_back({waves[v % 8].data(), 0, 3000 + 97 * v, 2000 + v, v % 3, (v + 1) % 3});
  std::vector<int32_t> mix(2 * kFrames);
  const int32_t span = kLoop << 12;
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0);
    for (V& v : vs) {
      int32_t pos = v.position;
      for (int k = 0; k < kFrames; ++k) {
        const int32_t i = pos >> 12;
        const int32_t s0 = v.pcm[i], s1 = v.pcm[i + 1];
        // The result has 8 fraction bits. The 12-bit fraction times the difference is shifted by 4
        // to match s0 * 256: from 10 to 20 at fraction 0x800 gives 2560 + 1280 = 3840, which is 15
        // * 256.
        const int32_t s = s0 * 256 + (((pos & 0xFFF) * (s1 - s0)) >> 4);
        const int32_t x = (s * v.gain) >> 15;
        mix[2 * k] += x >> v.left_shift;
        mix[2 * k + 1] += x >> v.right_shift;
        pos += v.step;
        if (pos > span) pos -= span;
      }
      // The position carries over to the next iteration, so successive blocks continue the wave.
      v.position = pos;
    }
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  state.counters["voice_frames_per_s"] =
      benchmark::Counter(double(kFrames) * voices * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PlainInterpolatingLoop)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
