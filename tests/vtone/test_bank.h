// Small sound banks built in the test, in the bank's stored form, and a fixture that places one
// in simulated memory next to an engine, with helpers to send MIDI and render.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/vmm.h"
#include "vtone/bank_format.h"
#include "vtone/engine.h"

namespace vtone::test {

// Waves, instruments and map entries are gathered in separate vectors, and Build copies them to
// their stored offsets. The indexes that AddWave and AddInstrument return are what
// InstrumentRecord::Wave and the map entries must hold. Build is const, so a test can edit a
// record through instruments() or waves() and build again.
class BankBuilder {
 public:
  // Both maps start out with no instrument anywhere, so a key that a test does not map reaches
  // nothing.
  BankBuilder() : drum_(128, kNoInstrument), program_(kProgramMapEntries, kNoInstrument) {}

  // A wave of `attack` samples before the loop and `loop` samples of loop (empty: one-shot);
  // the guard sample follows. step_limit 0 picks a generous limit.
  int AddWave(std::vector<int8_t> attack, std::vector<int8_t> loop, uint32_t rate = 44100,
              int32_t step_limit = 0) {
    WaveRecord w{};
    w.SourceRate = rate;
    // Positions count from the loop start, so the attack lies at negative ones: 3 attack samples
    // give -3 * kPositionOne.
    w.StartPosition = -int32_t(attack.size()) * kPositionOne;
    w.LoopSpan = int32_t(loop.size()) * kPositionOne;
    w.StepLimit = step_limit ? step_limit : 64 * kPositionOne;
    pcm_.insert(pcm_.end(), attack.begin(), attack.end());
    // Taken between the two inserts, so that it points at the loop start and not at the first
    // attack sample. In an empty bank, 3 attack and 4 loop samples give offset 3 and a guard at
    // index 7.
    w.PcmOffset = int32_t(pcm_.size());
    pcm_.insert(pcm_.end(), loop.begin(), loop.end());
    pcm_.push_back(loop.empty() ? 0 : loop.front());  // guard
    waves_.push_back(w);
    return int(waves_.size() - 1);
  }
  int AddInstrument(const InstrumentRecord& r) {
    instruments_.push_back(r);
    return int(instruments_.size() - 1);
  }
  void MapProgram(int program, int layer, int key, uint32_t instrument) {
    // Program 1, layer 1, key 60 lands at (1 * 2 + 1) * 128 + 60 = 444. Nothing checks the ranges.
    program_[(program * 2 + layer) * 128 + key] = instrument;
  }
  void MapProgramAllKeys(int program, int layer, uint32_t instrument) {
    for (int k = 0; k < 128; ++k) MapProgram(program, layer, k, instrument);
  }
  void MapDrum(int key, uint32_t instrument) { drum_[key] = instrument; }
  std::vector<InstrumentRecord>& instruments() { return instruments_; }
  std::vector<WaveRecord>& waves() { return waves_; }

  std::vector<uint8_t> Build() const {
    BankHeader h{};
    h.InstrumentCount = uint16_t(instruments_.size());
    h.WaveCount = uint16_t(waves_.size());
    h.PcmBytes = uint32_t(pcm_.size());
    h.Reserved1 = 18;
    const uint32_t pcm_at = PcmAreaOffset(h.InstrumentCount, h.WaveCount);
    h.TotalBytes = pcm_at + h.PcmBytes;
    std::vector<uint8_t> b(h.TotalBytes + 1, 0);  // one readable byte beyond the bank
    std::memcpy(b.data(), &h, sizeof h);
    std::memcpy(b.data() + kDrumMapOffset, drum_.data(), drum_.size() * 4);
    std::memcpy(b.data() + kProgramMapOffset, program_.data(), program_.size() * 4);
    std::memcpy(b.data() + kInstrumentsOffset, instruments_.data(),
                instruments_.size() * sizeof(InstrumentRecord));
    std::memcpy(b.data() + WaveRecordsOffset(h.InstrumentCount), waves_.data(),
                waves_.size() * sizeof(WaveRecord));
    std::memcpy(b.data() + pcm_at, pcm_.data(), pcm_.size());
    return b;
  }

 private:
  std::vector<uint32_t> drum_, program_;
  std::vector<InstrumentRecord> instruments_;
  std::vector<WaveRecord> waves_;
  std::vector<int8_t> pcm_;
};

// A plain sustained instrument on `wave`: full velocity gain, hold at the peak after the attack.
inline InstrumentRecord PlainInstrument(int wave, int32_t pitch_root = 7040 * 1) {
  InstrumentRecord r{};
  r.Wave = wave;
  // In sixteenths of a hertz: the default 7040 is 440 Hz. A negative value means a fixed playback
  // rate instead.
  r.PitchRoot = pitch_root;
  r.AttackIndex = 15;
  r.SustainIndex = 0;
  r.VelocityGain = 100;
  return r;
}

// One whole period in n samples, so sample n would equal sample 0 and the wave loops without a
// step. With n = 4 it is 0, 100, 0, -100. The amplitude must not exceed 127, or the cast to int8_t
// changes the value.
inline std::vector<int8_t> Sine(int n, int amplitude = 100) {
  std::vector<int8_t> s(n);
  for (int i = 0; i < n; ++i) s[i] = int8_t(std::lround(amplitude * std::sin(2 * 3.14159265358979 * i / n)));
  return s;
}

struct Rendered {
  std::vector<int16_t> left, right;
  std::vector<int32_t> send;
  uint32_t idle = 0;
};

class EngineFixture : public ::testing::Test {
 protected:
  uint32_t Alloc(uint32_t bytes) {
    // Rounds up to whole pages: one byte more than a page takes two.
    const uint32_t pages = (bytes + platform::kPageSize - 1) / platform::kPageSize;
    auto a = plat.vmm.PageAllocate(pages, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_NE(a.handle, 0u);
    return a.linear;
  }
  // Places the bank and loads it.
  uint32_t PlaceBank(const BankBuilder& b) {
    const auto bytes = b.Build();
    bank = Alloc(uint32_t(bytes.size()));
    plat.memory.WriteBytes(bank, bytes.data(), uint32_t(bytes.size()));
    return bank;
  }
  // A failed ASSERT leaves only this helper; the failure is recorded, but the calling test body
  // goes on.
  void LoadAndStart(const BankBuilder& b, uint32_t rate = 44100, uint32_t voices = 32) {
    PlaceBank(b);
    ASSERT_EQ(engine.SynthLoad(bank), SYNTH_OK);
    ASSERT_EQ(engine.SynthStart(rate, voices), SYNTH_OK);
    ASSERT_EQ(engine.SynthSetMode(1), SYNTH_OK);  // linear interpolation
  }
  // A live reference into simulated memory, valid once PlaceBank has set bank. Edits here change
  // the placed image, while edits through BankBuilder count only before Build.
  InstrumentRecord& Instrument(int i) {
    return plat.memory.View<InstrumentRecord>(bank + kInstrumentsOffset + uint32_t(i) * kInstrumentRecordBytes);
  }
  // Status goes in the low byte and the data bytes above it: Msg(0x90, 60, 100) sends 0x643C90.
  uint32_t Msg(int status, int data1 = 0, int data2 = 0) {
    return engine.SynthShortMsg(uint32_t(status | data1 << 8 | data2 << 16));
  }
  uint32_t Stream(const std::vector<uint8_t>& bytes) {
    plat.memory.WriteBytes(midi_buffer, bytes.data(), uint32_t(bytes.size()));
    return engine.SynthLongMsg(midi_buffer, uint32_t(bytes.size()));
  }
  // A frame takes 4 bytes in each buffer, so the 4096 bytes requested hold 1024 frames; longer
  // renders need several calls.
  Rendered Render(int frames) {
    Rendered r;
    r.idle = engine.SynthRender(output, frames, send_page);
    for (int i = 0; i < frames; ++i) {
      r.left.push_back(int16_t(plat.memory.Read16(output + i * 4)));
      r.right.push_back(int16_t(plat.memory.Read16(output + i * 4 + 2)));
      r.send.push_back(int32_t(plat.memory.Read32(send_page + i * 4)));
    }
    return r;
  }
  VoiceState& Voice(int i) { return engine.state().Voices[i]; }

  // Members are initialised in declaration order: the engine takes plat.memory and the buffers
  // below call Alloc, which uses plat.vmm, so plat must stay first.
  platform::Platform plat;
  Engine engine{plat.memory};
  uint32_t bank = 0;
  uint32_t output = Alloc(4096);
  uint32_t send_page = Alloc(4096);
  uint32_t midi_buffer = Alloc(4096);
};

}  // namespace vtone::test
