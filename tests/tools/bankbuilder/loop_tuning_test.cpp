// A held note plays its wave's loop over and over, so it sounds at the loop's own pitch: the
// converter must leave every held note at the pitch the key asks for, whether the loop, the
// attack or neither agrees with the pitch the SoundFont states; and the loop, held for as long
// as the key is, must carry no offset, nor step where it wraps or where the attack joins it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>

#include "tools/bankbuilder/converter.h"

namespace bankbuilder {
namespace {

constexpr uint32_t kRate = 22050;

// A wave with its first three harmonics at hz.
std::vector<float> Tone(double hz, size_t length) {
  std::vector<float> data(length);
  for (size_t i = 0; i < length; ++i) {
    const double phase = 2 * std::numbers::pi * hz * double(i) / kRate;
    data[i] = float(0.5 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase));
  }
  return data;
}

SfZone Looped(int sample, uint32_t end, uint32_t loop_start, uint32_t loop_end, int root_key, int fine_tune) {
  SfZone zone;
  zone.Sample = sample;
  zone.End = end;
  zone.LoopStart = loop_start;
  zone.LoopEnd = loop_end;
  zone.Loops = true;
  zone.RootKey = root_key;
  zone.FineTune = fine_tune;
  zone.Sustain = 0;
  zone.ReleaseTime = 0;
  return zone;
}

// Program 0 plays `subject` on every key; the other programs and the drum kit a plain tone of
// 441 Hz whose 50-sample loop is one whole period.
struct Converted {
  BankImage Bank;
  ConvertReport Report;
  const vtone::InstrumentRecord& Subject() const { return Bank.Instruments[Bank.ProgramEntry(0, 0, 60)]; }
  const vtone::WaveRecord& SubjectWave() const { return Bank.Waves[Subject().Wave]; }
  double SubjectHz() const { return Subject().PitchRoot / 16.0; }
};

Converted Convert(std::vector<float> subject, const SfZone& zone) {
  SoundFont font;
  font.Samples.push_back({std::move(subject), kRate});
  font.Samples.push_back({Tone(441, 2000), kRate});
  SfZone plain = Looped(1, 2000, 1000, 1050, 69, -4);
  for (int program = 0; program < 128; ++program)
    font.Presets.push_back({0, program, "program", {program == 0 ? zone : plain}});
  font.Presets.push_back({128, 0, "kit", {plain}});
  Converted out;
  std::string why;
  EXPECT_TRUE(ConvertSoundFont(font, {}, out.Bank, out.Report, &why)) << why;
  return out;
}

double Cents(double hz, double reference) { return 1200 * std::log2(hz / reference); }
double Periods(const vtone::WaveRecord& wave, double hz) {
  return double(wave.LoopSpan) / vtone::kPositionOne * hz / wave.SourceRate;
}

struct HeldPitchCase {
  const char* name;
  double hz;  // the pitch of the tone, which the zone plays whole
  size_t length;
  uint32_t loop_start, loop_end;
  int root_key, fine_tune;  // the pitch the zone states
  double cents;             // how near the held note must come to hz
  double periods;           // how near the loop must come to whole periods of hz
  int loops_tuned, pitches_measured;
};

class HeldPitch : public testing::TestWithParam<HeldPitchCase> {};

TEST_P(HeldPitch, HeldNoteSoundsAtTheTonesPitchOverWholePeriods) {
  const HeldPitchCase& p = GetParam();
  const Converted c = Convert(Tone(p.hz, p.length),
                              Looped(0, uint32_t(p.length), p.loop_start, p.loop_end, p.root_key, p.fine_tune));
  ASSERT_FALSE(c.Bank.Instruments.empty());
  EXPECT_NEAR(Cents(c.SubjectHz(), p.hz), 0, p.cents);
  const double periods = Periods(c.SubjectWave(), p.hz);
  EXPECT_NEAR(periods, std::round(periods), p.periods);
  EXPECT_EQ(c.Report.LoopsTuned, p.loops_tuned);
  EXPECT_EQ(c.Report.PitchesMeasured, p.pitches_measured);
}

const HeldPitchCase kHeldPitches[] = {
    // Attack and loop repeat every 48 samples (459.4 Hz); the zone states 465.6 Hz.
    {"AWaveThatRepeatsAtItsLoopTakesTheLoopsPitch", kRate / 48.0, 923, 871, 919, 70, 2, 1.0, 1e-9, 1, 0},
    // A long attack at the stated 465.6 Hz, then a 48-sample loop cut out of it: 1.014 periods;
    // the loop is stretched onto the attack's pitch.
    {"ALoopOffTheAttacksPitchIsStretchedOntoIt", 440 * std::exp2((7000 - 2 - 6900) / 1200.0), 8052, 8000, 8048,
     70, 2, 1.0, 0.01, 1, 0},
    // A 780 Hz tone that the zone calls 1289 Hz, looped over 49.35 of its periods: the loop is
    // re-cut on whole periods.
    {"AStatedPitchTheSoundLacksGivesWayToTheMeasuredOne", 780, 6000, 1438, 2833, 88, 39, 2.0, 0.02, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeldPitch, testing::ValuesIn(kHeldPitches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoopTuning, ALoopOfWholePeriodsIsLeftAsStated) {
  // 441 Hz stated and looped over exactly one period, like every other program here.
  const Converted c = Convert(Tone(441, 2000), Looped(0, 2000, 1000, 1050, 69, -4));
  ASSERT_FALSE(c.Bank.Instruments.empty());
  EXPECT_NEAR(Cents(c.SubjectHz(), 441), 0, 0.5);
  EXPECT_EQ(c.SubjectWave().LoopSpan % (50 * vtone::kPositionOne), 0) << "copies of the loop as it is";
  EXPECT_EQ(c.Report.PitchesMeasured, 0);
}

struct OffsetCase {
  const char* name;
  std::function<float(size_t)> offset;  // added to a 441 Hz tone of 2000 samples
  bool loops;                           // over samples 1000..1050, one period
};

class OffsetRemoval : public testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetRemoval, HeldSoundSumsToZeroWithoutSteps) {
  std::vector<float> data = Tone(441, 2000);
  for (size_t i = 0; i < data.size(); ++i) data[i] += GetParam().offset(i);
  SfZone zone = Looped(0, 2000, 1000, 1050, 69, -4);
  zone.Loops = GetParam().loops;
  const Converted c = Convert(data, zone);
  ASSERT_FALSE(c.Bank.Instruments.empty());
  const vtone::WaveRecord& wave = c.SubjectWave();
  const long attack = -wave.StartPosition / vtone::kPositionOne, loop = wave.LoopSpan / vtone::kPositionOne;
  const int8_t* first = c.Bank.Pcm.data() + wave.PcmOffset - attack;
  const std::vector<int> bytes(first, first + attack + loop + 1);  // the guard too
  ASSERT_EQ(loop > 0, GetParam().loops);
  const long from = loop > 0 ? attack : 0, count = loop > 0 ? loop : attack;
  long sum = 0;
  int largest_step = 0;
  for (long i = from; i < from + count; ++i) {
    sum += bytes[size_t(i)];
    if (i > from) largest_step = std::max(largest_step, std::abs(bytes[size_t(i)] - bytes[size_t(i - 1)]));
  }
  EXPECT_EQ(sum, 0) << "held for seconds, a mean of " << double(sum) / double(count) << " is an offset";
  if (loop == 0) return;
  // One byte step of slack: the rounding that keeps the sum at zero may move a sample by one.
  EXPECT_LE(std::abs(bytes[size_t(attack + loop - 1)] - bytes[size_t(attack)]), largest_step + 1) << "at the wrap";
  EXPECT_LE(std::abs(bytes[size_t(attack - 1)] - bytes[size_t(attack)]), largest_step + 1) << "where the attack joins";
  EXPECT_EQ(bytes[size_t(attack + loop)], bytes[size_t(attack)]) << "guard";
}

const OffsetCase kOffsets[] = {
    {"OffsetUnderTheWholeSample", [](size_t) { return 0.2f; }, true},
    // The loop sits lower than the attack before it, as a pulse wave's does.
    {"LoopOffCentreAfterACentredAttack", [](size_t i) { return i >= 1000 ? -0.25f : 0.0f; }, true},
    {"OneShotWithAnOffset", [](size_t) { return -0.15f; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, OffsetRemoval, testing::ValuesIn(kOffsets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bankbuilder
