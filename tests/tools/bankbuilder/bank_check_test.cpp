// The property checker refuses a small hand-made bank for each property broken on its own,
// and accepts the same bank intact.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tools/bankbuilder/bank_check.h"

namespace bankbuilder {
namespace {

// Wave positions are fixed-point; this is one whole sample.
constexpr int32_t kOne = vtone::kPositionOne;

// Position 0 is where the attack ends and the loop starts, so the attack lies at negative
// positions and PcmOffset points past it. With attack 100 and loop 2000, a wave takes 2100 bytes
// plus one guard byte. Waves must be appended in order, since each begins right behind the last
// guard.
vtone::WaveRecord AppendWave(BankImage& bank, int attack, int loop, uint32_t rate) {
  vtone::WaveRecord wave{};
  wave.SourceRate = rate;
  wave.StartPosition = -attack * kOne;
  wave.LoopSpan = loop * kOne;
  wave.PcmOffset = int32_t(bank.Pcm.size()) + attack;
  // For a loop of 2000 samples the limit is about 1888.9 samples, below the span because a limit
  // equal to the span is refused (StepLimitAboveLoop). The 64-bit product keeps the multiplication
  // from overflowing. A one-shot wave gets its full length.
  wave.StepLimit = loop > 0 ? int32_t(int64_t(wave.LoopSpan) * 32768 / 34696) : (attack + loop) * kOne;
  for (int i = 0; i < attack + loop; ++i) bank.Pcm.push_back(int8_t(100 * std::sin(i * 0.7)));
  // The guard repeats the first loop sample, so it can only be added once the loop is filled; a
  // one-shot wave ends in 0.
  bank.Pcm.push_back(loop > 0 ? bank.Pcm[wave.PcmOffset] : 0);
  bank.Waves.push_back(wave);
  return wave;
}

vtone::InstrumentRecord Instrument(int wave, int32_t pitch_root) {
  vtone::InstrumentRecord in{};
  in.Wave = wave;
  in.PitchRoot = pitch_root;
  in.AttackIndex = 14;
  in.Decay1Index = 5;
  in.SustainIndex = 2;
  in.ReleaseIndex = 8;
  in.VelocityGain = 100;
  in.LfoOn = 1;
  in.LfoRate = 4;
  return in;
}

// Program 0 keys 60..72 on a looped wave of 440 Hz at 22050 Hz; program 1 key 60 layered;
// a drum on key 36 with a one-shot wave at a fixed pitch.
BankImage SmallBank() {
  BankImage bank;
  AppendWave(bank, 100, 2000, 22050);  // wave 0
  AppendWave(bank, 3000, 0, 22050);    // wave 1, one-shot
  bank.Instruments.push_back(Instrument(0, 440 * 16));  // 0
  bank.Instruments.push_back(Instrument(0, 440 * 16));  // 1 layer 0
  bank.Instruments.push_back(Instrument(0, 440 * 16 * 2));  // 2 layer 1, sounding an octave lower
  // A negative PitchRoot selects the fixed pitch, independent of the key.
  auto drum = Instrument(1, -22050 * kOne);  // 3
  drum.LfoOn = 0;
  bank.Instruments.push_back(drum);
  // Both layers of program 1 key 60 must carry the flag, and no single-layer instrument may.
  bank.Instruments[1].LayerFlag = bank.Instruments[2].LayerFlag = 1;
  for (int key = 60; key <= 72; ++key) bank.ProgramEntry(0, 0, key) = 0;
  bank.ProgramEntry(1, 0, 60) = 1;
  bank.ProgramEntry(1, 1, 60) = 2;
  bank.DrumMap[36] = 3;
  return bank;
}

// The baseline for the refusals below: if the intact bank had a problem, they would prove little.
// The message calls front() only on failure, when the list is not empty.
TEST(BankCheck, AcceptsTheSmallBank) {
  const auto problems = CheckBank(SmallBank());
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct BrokenCase {
  const char* name;
  std::function<void(BankImage&)> breaks;
  const char* expected;  // part of the problem's text
};

class BankCheckRefuses : public testing::TestWithParam<BrokenCase> {};

// One change can cause several problems, so the expected text may be in any of them, not just the
// first.
TEST_P(BankCheckRefuses, TheBrokenProperty) {
  BankImage bank = SmallBank();
  GetParam().breaks(bank);
  const auto problems = CheckBank(bank);
  ASSERT_FALSE(problems.empty());
  bool found = false;
  for (const auto& p : problems) found |= p.find(GetParam().expected) != std::string::npos;
  EXPECT_TRUE(found) << "first problem: " << problems.front();
}

// The cases rely on SmallBank's numbering: wave 0 loops, wave 1 is one-shot, instrument 3 is the
// drum. Index 4 for an instrument and 2 for a wave are therefore the first invalid ones.
const BrokenCase kBroken[] = {
    {"SourceRateZero", [](BankImage& b) { b.Waves[1].SourceRate = 0; }, "SourceRate 0"},
    {"WaveBeyondPcm", [](BankImage& b) { b.Waves[1].PcmOffset += 10; }, "outside the PCM area"},
    {"WaveStartsBeforePcm", [](BankImage& b) { b.Waves[0].StartPosition = -200 * kOne; }, "outside the PCM area"},
    {"GuardDiffers", [](BankImage& b) { b.Pcm[b.Waves[0].PcmOffset + 2000] ^= 1; }, "guard sample"},
    {"GapBetweenWaves", [](BankImage& b) { b.Waves[1].StartPosition += kOne; }, "not right behind"},
    {"BytesBehindLastWave", [](BankImage& b) { b.Pcm.push_back(0); }, "behind the last wave"},
    {"LoopOfPartSample", [](BankImage& b) { b.Waves[0].LoopSpan += 1; }, "whole number"},
    {"StepLimitTooSmall", [](BankImage& b) { b.Waves[0].StepLimit = 2 * kOne; }, "StepLimit"},
    {"StepLimitAboveLoop", [](BankImage& b) { b.Waves[0].StepLimit = b.Waves[0].LoopSpan; }, "exceeds the loop span"},
    // A PitchRoot this small leaves the divisor too coarse: 99 x 11025 / 22050 rounds 49.5 to 49.
    {"PitchRootTooCoarse", [](BankImage& b) { b.Instruments[0].PitchRoot = 99; }, "equal temperament"},
    {"PitchRootTooSmallForTheRate", [](BankImage& b) { b.Instruments[0].PitchRoot = 1; }, "no playback step"},
    {"FixedStepBelowOne", [](BankImage& b) { b.Instruments[3].PitchRoot = -100; }, "no playback step"},
    {"AttackIndexZero", [](BankImage& b) { b.Instruments[0].AttackIndex = 0; }, "attack index"},
    {"ReleaseIndexZero", [](BankImage& b) { b.Instruments[0].ReleaseIndex = 0; }, "release index"},
    {"ReleaseTooSlow", [](BankImage& b) { b.Instruments[0].ReleaseIndex = 1; }, "release index"},
    {"EnvelopeIndexOutOfRange", [](BankImage& b) { b.Instruments[0].Decay1Index = 16; }, "outside 0..15"},
    {"DrumOnLoopThatHolds",
     [](BankImage& b) {
       // Wave 1 ends by itself, but wave 0 loops on, and with this decay index at 0 the note is
       // held.
       b.Instruments[3].Wave = 0;
       b.Instruments[3].Decay2Index = 0;
     },
     "does not end on its own"},
    {"LayerOneWithoutFlag", [](BankImage& b) { b.Instruments[2].LayerFlag = 0; }, "layer flags"},
    {"FlagWithoutLayerOne", [](BankImage& b) { b.ProgramEntry(1, 1, 60) = vtone::kNoInstrument; }, "layer flags"},
    {"FlagOnSingleLayer", [](BankImage& b) { b.Instruments[0].LayerFlag = 1; }, "layer flags"},
    {"DrumWithFlag", [](BankImage& b) { b.Instruments[3].LayerFlag = 1; }, "carries LayerFlag"},
    {"DrumKeyOutsideKit", [](BankImage& b) { b.DrumMap[34] = 3; }, "outside 35..81"},
    {"MapEntryNamesNoRecord", [](BankImage& b) { b.ProgramEntry(5, 0, 5) = 4; }, "neither an instrument"},
    {"WaveIndexOutOfRange", [](BankImage& b) { b.Instruments[0].Wave = 2; }, "does not exist"},
    {"RunTimeFieldSet", [](BankImage& b) { b.Instruments[0].PitchDivisor = 5; }, "run-time"},
    {"PanOutOfRange", [](BankImage& b) { b.Instruments[0].Pan = 7; }, "pan"},
    // One step of offset on every loop byte (the guard too, so the loop stays whole): -44 dBFS.
    {"HeldNoteCarriesDc",
     [](BankImage& b) {
       // The samples stay within 100 either way, so adding 1 cannot overflow a signed byte.
       for (int i = 0; i <= 2000; ++i) b.Pcm[b.Waves[0].PcmOffset + i] += 1;
     },
     "carries DC"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BankCheckRefuses, testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BankCheck, ShapeOfTheBuiltinBankIsEnforced) {
  BankImage bank = SmallBank();
  auto problems = CheckBuiltinShape(bank);
  EXPECT_FALSE(problems.empty());  // 4 instruments, no kit at 599..553
  bank.Instruments.resize(kBuiltinInstruments, bank.Instruments[0]);
  // The kit runs downwards: key 35 is instrument 599 and key 81 is 553.
  for (uint32_t key = vtone::kFirstDrumKey; key <= vtone::kLastDrumKey; ++key)
    bank.DrumMap[key] = 599 - (key - 35);
  EXPECT_TRUE(CheckBuiltinShape(bank).empty());
  // Key 40 belongs to instrument 594, so one wrong entry is enough for a refusal.
  bank.DrumMap[40] = 599;
  EXPECT_FALSE(CheckBuiltinShape(bank).empty());
}

TEST(BankImage, SerializeAndParseRoundTrip) {
  const BankImage bank = SmallBank();
  const auto bytes = Serialize(bank);
  ASSERT_EQ(bytes.size(), bank.TotalBytes());
  // Each of the 4 instruments adds 60 bytes and each of the 2 waves 20, on top of a fixed part and
  // the PCM bytes.
  EXPECT_EQ(bytes.size(), 0x20210u + 4 * 60 + 2 * 20 + bank.Pcm.size());
  std::string why;
  const auto parsed = Parse(bytes, &why);
  ASSERT_TRUE(parsed) << why;
  // Comparing the bytes again covers whatever Serialize writes, without comparing the banks field
  // by field.
  EXPECT_EQ(Serialize(*parsed), bytes);
  // A bank short of its last byte must be refused, not read as a shorter one.
  EXPECT_FALSE(Parse(std::span(bytes).first(bytes.size() - 1), &why));
}

}  // namespace
}  // namespace bankbuilder
