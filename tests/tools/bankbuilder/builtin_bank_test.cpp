// The generated built-in bank as vtone links it: its shape, the checker's verdict, and the pitch
// of every mapped melodic key worked out here from the bank's fields the way note-on does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/bankbuilder/bank_check.h"
#include "vtone/builtin_bank.h"

namespace bankbuilder {
namespace {

// The bank is parsed once, on the first call, and shared by the tests after that. A parse failure
// is reported in whichever test asks first, and an empty image then stands in for the bank.
const BankImage& Builtin() {
  static const BankImage bank = [] {
    std::string why;
    auto parsed = Parse(std::span(kVtoneBuiltinBank, kVtoneBuiltinBankSize), &why);
    EXPECT_TRUE(parsed) << why;
    return parsed.value_or(BankImage{});
  }();
  return bank;
}

TEST(BuiltinBank, HeaderMatchesTheImage) {
  vtone::BankHeader header;
  std::memcpy(&header, kVtoneBuiltinBank, sizeof header);
  EXPECT_EQ(header.TotalBytes, kVtoneBuiltinBankSize);
  EXPECT_EQ(header.InstrumentCount, 600);
  EXPECT_EQ(header.Reserved0, 0);
  // The PCM area comes last and ends exactly at the stated size, with no bytes unaccounted for.
  EXPECT_EQ(kVtoneBuiltinBankSize, vtone::PcmAreaOffset(header.InstrumentCount, header.WaveCount) + header.PcmBytes);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(kVtoneBuiltinBank) % 16, 0u);
  // These zeros lie past the stated size, so TotalBytes does not count them.
  for (uint32_t i = 0; i < kTrailingZeros; ++i) EXPECT_EQ(kVtoneBuiltinBank[kVtoneBuiltinBankSize + i], 0);
}

TEST(BuiltinBank, HasTheBuiltinShape) {
  const BankImage& bank = Builtin();
  EXPECT_EQ(bank.Instruments.size(), 600u);
  EXPECT_LE(bank.Waves.size(), 310u);
  EXPECT_LE(bank.Pcm.size(), 1019124u);
  for (uint32_t key = 0; key < 128; ++key) {
    const bool kit = key >= 35 && key <= 81;
    // Kit instruments fill the end of the table in reverse: key 35 is entry 599 and key 81 is
    // entry 553.
    EXPECT_EQ(bank.DrumMap[key], kit ? 599 - (key - 35) : vtone::kNoInstrument) << "key " << key;
  }
  for (uint32_t program = 0; program < 128; ++program)
    EXPECT_NE(bank.ProgramEntry(program, 0, 60), vtone::kNoInstrument) << "program " << program;
  // The second layer is optional, so a single mapped key in any program is enough.
  int layered = 0;
  for (uint32_t program = 0; program < 128; ++program)
    for (uint32_t key = 0; key < 128; ++key) layered += bank.ProgramEntry(program, 1, key) != vtone::kNoInstrument;
  EXPECT_GT(layered, 0);
}

TEST(BuiltinBank, PassesEveryPropertyCheck) {
  auto problems = CheckBank(Builtin());
  const auto shape = CheckBuiltinShape(Builtin());
  problems.insert(problems.end(), shape.begin(), shape.end());
  // The streamed text is evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
}

// floor(16 x 440 x 2^((key - 69) / 12)) and floor(4096 x 2^(0 / 1536)) = 4096.
uint32_t Note(int key) { return uint32_t(std::floor(16 * 440.0 * std::pow(2.0, (key - 69) / 12.0))); }

TEST(BuiltinBank, EveryMelodicKeyIsInTune) {
  const BankImage& bank = Builtin();
  double worst = 0;
  int checked = 0;
  for (uint32_t program = 0; program < 128; ++program)
    for (uint32_t layer = 0; layer < 2; ++layer)
      for (int key = 0; key < 128; ++key) {
        const uint32_t entry = bank.ProgramEntry(program, layer, key);
        if (entry == vtone::kNoInstrument) continue;
        const auto& in = bank.Instruments[entry];
        if (in.PitchRoot < 0) continue;  // a fixed-pitch sound effect
        const auto& wave = bank.Waves[in.Wave];
        for (uint32_t rate : {11025u, 22050u, 44100u}) {
          // PitchRoot is in sixteenths of a hertz. With a root of 7040 (440 Hz), a source rate of
          // 22050 and an output rate of 44100, the divisor is 14080; key 69 then steps 4096 * 7040
          // / 14080 = 2048, half a source sample per output frame.
          const uint64_t divisor = uint64_t(in.PitchRoot) * rate / wave.SourceRate;
          ASSERT_GT(divisor, 0u);
          const int64_t step = int64_t(4096) * Note(key) / int64_t(divisor);
          ASSERT_GT(step, 0);
          // Turns the truncated step back into the frequency heard; the example gives 440 Hz
          // again.
          const double hz = double(step) / 4096 * rate / wave.SourceRate * in.PitchRoot / 16.0;
          const double cents = 1200 * std::log2(hz / (440.0 * std::pow(2.0, (key - 69) / 12.0)));
          // Besides the bank's own error, the note table and the step round down.
          const double table = 1200 * std::log2(440.0 * std::pow(2.0, (key - 69) / 12.0) * 16 / Note(key));
          // The most that truncating the step can cost: about 0.85 cents at a step of 2048, more
          // at smaller steps.
          const double step_rounding = 1200 * std::log2(double(step + 1) / double(step));
          const double excess = std::fabs(cents) - table - step_rounding;
          worst = std::max(worst, excess);
          EXPECT_LE(excess, kPitchToleranceCents)
              << "program " << program << " layer " << layer << " key " << key << " at " << rate;
          ++checked;
        }
      }
  // Guards against passing because nearly everything was skipped: it needs more than 60 keys per
  // program on average, at three rates.
  EXPECT_GT(checked, 128 * 60 * 3);
  RecordProperty("worst_excess_cents", std::to_string(worst));
}

}  // namespace
}  // namespace bankbuilder
