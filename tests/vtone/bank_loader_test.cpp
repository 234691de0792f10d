// Bank loading: relocation of map entries, waves and PCM offsets in place, index clamping, and
// the bank errors that leave the engine unloaded.
#include "platform/memory.h"
#include "tests/vtone/test_bank.h"

namespace vtone::test {
namespace {

// Builds a small bank, places it in the machine's memory, loads it and reads the records back to
// see what the loader rewrote there. A bank must be placed before SynthLoad gets its address, and
// SynthStart succeeds only after a good load, which the error tests use to confirm that a refused
// bank leaves the engine unloaded. The parameterized fixture reuses the same two-wave bank and
// spoils one value per case.
class BankLoader : public EngineFixture {
 protected:
  // Wave 0 has no attack and a loop of four samples; wave 1 has two of each. Instrument 0 plays
  // wave 0 and instrument 1 plays wave 1, so a mixed-up index shows in the address.
  BankBuilder TwoWaves() {
    BankBuilder b;
    b.AddWave({}, {10, 20, 30, 40});
    b.AddWave({1, 2}, {50, 60});
    b.AddInstrument(PlainInstrument(0));
    b.AddInstrument(PlainInstrument(1));
    return b;
  }
  uint32_t InstrumentAddress(int i) const { return bank + kInstrumentsOffset + uint32_t(i) * kInstrumentRecordBytes; }
};

TEST_F(BankLoader, RelocatesMapsInstrumentsAndWaves) {
  BankBuilder b = TwoWaves();
  b.MapDrum(36, 1);
  b.MapDrum(37, 0x12340000u | 1);  // high half ignored
  b.MapDrum(38, 2);                // index at InstrumentCount: none
  b.MapProgram(5, 1, 60, 0);
  PlaceBank(b);
  ASSERT_EQ(engine.SynthLoad(bank), SYNTH_OK);
  EXPECT_EQ(plat.memory.Read32(bank + DrumMapEntryOffset(36)), InstrumentAddress(1));
  EXPECT_EQ(plat.memory.Read32(bank + DrumMapEntryOffset(37)), InstrumentAddress(1));
  EXPECT_EQ(plat.memory.Read32(bank + DrumMapEntryOffset(38)), 0u);
  EXPECT_EQ(plat.memory.Read32(bank + DrumMapEntryOffset(0)), 0u);  // 0xFFFFFFFF
  EXPECT_EQ(plat.memory.Read32(bank + ProgramMapEntryOffset(5, 1, 60)), InstrumentAddress(0));
  EXPECT_EQ(plat.memory.Read32(bank + ProgramMapEntryOffset(5, 0, 60)), 0u);
  const uint32_t waves = bank + WaveRecordsOffset(2);
  const uint32_t pcm = bank + PcmAreaOffset(2, 2);
  EXPECT_EQ(uint32_t(Instrument(1).Wave), waves + kWaveRecordBytes);
  EXPECT_EQ(uint32_t(plat.memory.View<WaveRecord>(waves).PcmOffset), pcm);
  // Wave 1's loop starts after wave 0 (4 + guard) and its 2-sample attack.
  EXPECT_EQ(uint32_t(plat.memory.View<WaveRecord>(waves + kWaveRecordBytes).PcmOffset), pcm + 7);
  // The entries now hold addresses where indexes stood, so a second relocation would misread them.
  // The repeat load must be turned away before it writes anything.
  EXPECT_EQ(engine.SynthLoad(bank), SYNTH_ALREADY);
  EXPECT_EQ(uint32_t(Instrument(1).Wave), waves + kWaveRecordBytes);  // untouched
}

TEST_F(BankLoader, ClampsEnvelopeIndexesButNotSustain) {
  BankBuilder b = TwoWaves();
  // Indexes run from 0 to 15: -3 rises to 0, while 40 and 16, the first value past the end, drop
  // to 15. 7 stays, and the same 40 in SustainIndex must come through unchanged.
  b.instruments()[0].AttackIndex = -3;
  b.instruments()[0].Decay1Index = 40;
  b.instruments()[0].Decay2Index = 16;
  b.instruments()[0].ReleaseIndex = 7;
  b.instruments()[0].SustainIndex = 40;
  PlaceBank(b);
  ASSERT_EQ(engine.SynthLoad(bank), SYNTH_OK);
  EXPECT_EQ(Instrument(0).AttackIndex, 0);
  EXPECT_EQ(Instrument(0).Decay1Index, 15);
  EXPECT_EQ(Instrument(0).Decay2Index, 15);
  EXPECT_EQ(Instrument(0).ReleaseIndex, 7);
  EXPECT_EQ(Instrument(0).SustainIndex, 40);
}

struct LoadCase {
  const char* name;
  int32_t wave_index;  // of instrument 1
  int32_t pcm_offset_delta;  // added to wave 1's PcmOffset; INT32_MIN: set to -1
  uint32_t expected;
};

class BankErrors : public BankLoader, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(BankErrors, WaveIndexAndPcmOffsetAreChecked) {
  const LoadCase& c = GetParam();
  BankBuilder b = TwoWaves();
  b.instruments()[1].Wave = c.wave_index;
  // Wave 0's loop and guard, then wave 1's attack, loop and guard, make 10 bytes. The case's delta
  // counts from that end: -1 gives offset 9, the last byte, and 0 gives 10, the first one outside.
  const int32_t pcm_bytes = 4 + 1 + 2 + 2 + 1;
  WaveRecord& w = b.waves()[1];
  if (c.pcm_offset_delta == INT32_MIN)
    w.PcmOffset = -1;
  else
    w.PcmOffset = pcm_bytes + c.pcm_offset_delta;
  PlaceBank(b);
  EXPECT_EQ(engine.SynthLoad(bank), c.expected) << c.name;
  EXPECT_EQ(engine.bank_loaded(), c.expected == SYNTH_OK);
  // Starting the engine checks the outcome through behaviour as well as through the flag.
  EXPECT_EQ(engine.SynthStart(22050, 24), c.expected == SYNTH_OK ? SYNTH_OK : SYNTH_WRONG_STATE);
}

// Cases are named by index because GoogleTest names can't hold the spaces and signs in the
// descriptions, which appear in the failure message instead. In the third case 0x70001 keeps 1 in
// its low half, so it still selects the last wave.
INSTANTIATE_TEST_SUITE_P(
    Cases, BankErrors,
    ::testing::Values(LoadCase{"last wave, last byte", 1, -1, SYNTH_OK},
                      LoadCase{"wave index = WaveCount", 2, -1, SYNTH_FAILED},
                      LoadCase{"high half of the wave index ignored", 0x70000 | 1, -1, SYNTH_OK},
                      LoadCase{"offset = PcmBytes", 1, 0, SYNTH_FAILED},
                      LoadCase{"offset -1", 1, INT32_MIN, SYNTH_FAILED}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(BankLoader, NullBankFailsAndStaysUnloaded) {
  EXPECT_EQ(engine.SynthLoad(0), SYNTH_FAILED);
  EXPECT_FALSE(engine.bank_loaded());
  EXPECT_EQ(engine.SynthStart(22050, 24), SYNTH_WRONG_STATE);
}

}  // namespace
}  // namespace vtone::test
