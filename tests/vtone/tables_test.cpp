// Constant tables against what a reader can check without the code: the pitches of known notes,
// known intervals, octaves that double, opposite intervals that cancel, 3 dB sustain steps, and
// envelopes and LFO speeds that take the same time in seconds at every output rate; the row each
// rate selects and the rate classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "vtone/tables.h"

namespace vtone {
namespace {

constexpr double kSemitone = 1.0594630943592953;  // the twelfth root of two
constexpr double kFraction = 4294967296.0;        // the printed multipliers are fractions of 2^32
constexpr int32_t kRates[kRateClasses] = {11025, 16000, 22050, 32000, 44100};  // one of each class
constexpr int kReferenceClass = 2;                                            // 22050 Hz

double BlocksPerSecond(int rate_class) { return kRates[rate_class] / 64.0; }

TEST(FormulaTables, QuotedValues) {
  const FormulaTables t = BuildFormulaTables();
  EXPECT_EQ(t.NoteTable[0], 130u);
  EXPECT_EQ(t.NoteTable[60], 4186u);
  EXPECT_EQ(t.NoteTable[69], 7040u);
  EXPECT_EQ(t.NoteTable[127], 200701u);
  EXPECT_EQ(t.SemitoneRatio[128], 4096);
  EXPECT_EQ(t.FineRatio[0], 4096);
  EXPECT_EQ(t.FineRatio[64], 4216);
  EXPECT_EQ(t.FineRatio[127], 4337);
  EXPECT_EQ(t.TremoloGain[0], 64);
  EXPECT_EQ(t.TremoloGain[96], 128);
  EXPECT_EQ(t.TremoloGain[192], 256);
  // Truncated, not rounded: 32768 x 2^(-1/12) is about 30928.9.
  EXPECT_EQ(t.VibratoRatio[0], 30928);
  EXPECT_EQ(t.VibratoRatio[100], 32768);
  EXPECT_EQ(t.VibratoRatio[199], 34696);
}

// Each entry is its exact value rounded down; the exact values are the equal-tempered pitches
// of the notes (x 16) and the ratios of the intervals, as printed in any reference.
TEST(FormulaTables, KnownNotesAndIntervals) {
  const FormulaTables t = BuildFormulaTables();
  const struct {
    const char* what;
    int64_t entry;
    int64_t floor_of_exact;
  } cases[] = {
      {"A0, 27.5 Hz", t.NoteTable[21], 440},
      {"A3, 220 Hz", t.NoteTable[57], 3520},
      {"middle C, 261.6256 Hz", t.NoteTable[60], 4186},
      {"E4, 329.6276 Hz", t.NoteTable[64], 5274},
      {"G4, 391.9954 Hz", t.NoteTable[67], 6271},
      {"C5, 523.2511 Hz", t.NoteTable[72], 8372},
      {"A5, 880 Hz", t.NoteTable[81], 14080},
      {"A8, 7040 Hz", t.NoteTable[117], 112640},
      {"G9, 12543.85 Hz", t.NoteTable[127], 200701},
      {"a semitone up, 1.0594631", t.SemitoneRatio[129], 4339},
      {"a semitone down, 0.9438743", t.SemitoneRatio[127], 3866},
      {"a major third, 1.2599210", t.SemitoneRatio[132], 5160},
      {"a fifth, 1.4983071", t.SemitoneRatio[135], 6137},
      {"an octave down", t.SemitoneRatio[116], 2048},
      {"ten octaves up", t.SemitoneRatio[248], 4096 * 1024},
      {"25 cents, 1.0145453", t.FineRatio[32], 4155},
      {"a quarter tone, 1.0293022", t.FineRatio[64], 4216},
      {"93.75 cents, 1.0556452", t.FineRatio[120], 4323},
      {"3 dB up, the square root of two", t.TremoloGain[48], 90},
      {"9 dB up", t.TremoloGain[144], 181},
      {"50 cents down", t.VibratoRatio[50], 31835},
      {"50 cents up", t.VibratoRatio[150], 33728},
  };
  for (const auto& c : cases) EXPECT_EQ(c.entry, c.floor_of_exact) << c.what;
}

// Over every entry: an octave doubles (the doubled floor, or one more), opposite intervals cancel
// and 128 fine steps make a semitone, each within the rounding of the entries involved.
TEST(FormulaTables, OctavesDoubleAndIntervalsCompose) {
  const FormulaTables t = BuildFormulaTables();
  const auto doubles = [](int64_t low, int64_t high) { return high == 2 * low || high == 2 * low + 1; };
  for (int k = 0; k + 12 < 128; ++k) EXPECT_TRUE(doubles(t.NoteTable[k], t.NoteTable[k + 12])) << "key " << k;
  for (int i = 0; i + 12 < 256; ++i)
    EXPECT_TRUE(doubles(t.SemitoneRatio[i], t.SemitoneRatio[i + 12])) << "semitones " << i - 128;
  for (int i = 0; i + 96 < 193; ++i) EXPECT_TRUE(doubles(t.TremoloGain[i], t.TremoloGain[i + 96])) << i;
  for (int c = 1; c < 100; ++c) {
    const double unity = double(t.VibratoRatio[100 + c]) * t.VibratoRatio[100 - c] / (32768.0 * 32768.0);
    EXPECT_NEAR(unity, 1.0, 1e-4) << "+-" << c << " cents";
  }
  for (int i = 1; i < 128; ++i) {
    const double semitone = double(t.FineRatio[i]) * t.FineRatio[128 - i] / 4096;
    EXPECT_NEAR(semitone, 4096 * kSemitone, 2.0) << i << " + " << 128 - i << " fine steps";
  }
  for (int k = 1; k < 128; ++k) EXPECT_GT(t.NoteTable[k], t.NoteTable[k - 1]) << k;
  for (int i = 1; i < 128; ++i) EXPECT_GT(t.FineRatio[i], t.FineRatio[i - 1]) << i;
  for (int i = 1; i < 200; ++i) EXPECT_GT(t.VibratoRatio[i], t.VibratoRatio[i - 1]) << i;
  EXPECT_LT(t.FineRatio[127], t.SemitoneRatio[129]);  // the finest step below a semitone
}

TEST(RateClass, Thresholds) {
  // Pairs straddle each threshold: 15999 stays in class 1, 16000 starts class 2. The open ends are
  // pinned too: a negative rate falls into class 1, and 48000 shares class 5 with 44100.
  const struct {
    int32_t rate;
    int cls;
  } cases[] = {{11025, 1}, {15999, 1}, {16000, 2}, {22049, 2}, {22050, 3}, {31999, 3},
               {32000, 4}, {44099, 4}, {44100, 5}, {48000, 5}, {-1, 1}};
  for (const auto& c : cases) EXPECT_EQ(RateClass(c.rate), c.cls) << c.rate;
}

TEST(PrintedTables, RowsSelectedByRate) {
  EXPECT_EQ(&DecayRow(22050), &DecayRows[2]);
  EXPECT_EQ(&AttackRow(11025), &AttackRows[0]);
  EXPECT_EQ(&LfoRow(44100), &LfoRows[4]);
  for (int c = 0; c < kRateClasses; ++c) {
    EXPECT_EQ(&DecayRow(kRates[c]), &DecayRows[c]) << kRates[c];
    EXPECT_EQ(&AttackRow(kRates[c]), &AttackRows[c]) << kRates[c];
    EXPECT_EQ(&LfoRow(kRates[c]), &LfoRows[c]) << kRates[c];
  }
}

// Decibels a second of a decay multiplier applied once a block.
double DecayDecibelsPerSecond(int rate_class, int index) {
  return -20 * std::log10(DecayRows[rate_class][index] / kFraction) * BlocksPerSecond(rate_class);
}

// A decay falls the same decibels a second at every rate, and each index twice as fast as the
// one before; index 0 holds. The fastest falls 96 dB, the whole 16-bit range, in 4 ms.
TEST(PrintedTables, DecaysFallAtOneSpeedAtEveryRateAndDoubleByIndex) {
  for (int c = 0; c < kRateClasses; ++c) {
    EXPECT_EQ(DecayRows[c][0], 0u) << kRates[c];
    for (int i = 1; i < 16; ++i) {
      const double reference = DecayDecibelsPerSecond(kReferenceClass, i);
      EXPECT_NEAR(DecayDecibelsPerSecond(c, i) / reference, 1.0, 1e-4) << kRates[c] << " Hz, index " << i;
      if (i > 1) {
        EXPECT_NEAR(DecayDecibelsPerSecond(c, i) / DecayDecibelsPerSecond(c, i - 1), 2.0, 0.04)
            << kRates[c] << " Hz, index " << i;
      }
    }
    EXPECT_NEAR(DecayDecibelsPerSecond(c, 15) * 0.004, 96.0, 0.01) << kRates[c];
  }
}

// Growth a second, in nepers, of an attack entry applied once a block.
double AttackGrowthPerSecond(int rate_class, int index) {
  return std::log1p(AttackRows[rate_class][index] / kFraction) * BlocksPerSecond(rate_class);
}

// A slow attack grows at one speed at every rate. A block can at most double the level (the
// largest entry), so fast attacks are capped, the more so at low rates with fewer blocks a
// second: faster indices and higher rates never grow slower.
TEST(PrintedTables, AttacksGrowAtOneSpeedUntilABlockDoublesTheLevel) {
  for (int c = 0; c < kRateClasses; ++c) {
    EXPECT_EQ(AttackRows[c][0], 0u) << kRates[c];
    EXPECT_EQ(AttackRows[c][15], 4294967295u) << kRates[c];
    EXPECT_NEAR(AttackGrowthPerSecond(c, 1) / AttackGrowthPerSecond(kReferenceClass, 1), 1.0, 0.01) << kRates[c];
    for (int i = 1; i < 16; ++i) {
      EXPECT_GE(AttackRows[c][i], AttackRows[c][i - 1]) << kRates[c] << " Hz, index " << i;
      if (c > 0) {
        EXPECT_GE(AttackGrowthPerSecond(c, i), AttackGrowthPerSecond(c - 1, i)) << kRates[c] << " Hz, index " << i;
      }
    }
  }
}

// An LFO period of p blocks swings through a whole cycle in 4p blocks: the same speed at every
// rate, within the rounding to whole blocks; faster with each LfoRate; rate 4 near 5.4 Hz, a
// usual vibrato. Every period is long enough to divide a depth by.
TEST(PrintedTables, LfoSwingsAtOneSpeedAtEveryRate) {
  const auto hertz = [](int c, int rate) { return BlocksPerSecond(c) / (4.0 * LfoRows[c][rate]); };
  for (int c = 0; c < kRateClasses; ++c)
    for (int rate = 0; rate < 8; ++rate) {
      EXPECT_NEAR(hertz(c, rate) / hertz(kReferenceClass, rate), 1.0, 0.1) << kRates[c] << " Hz, LFO rate " << rate;
      if (rate > 0) {
        EXPECT_LE(LfoRows[c][rate], LfoRows[c][rate - 1]) << kRates[c] << " Hz, LFO rate " << rate;
      }
      EXPECT_GE(LfoRows[c][rate], 6) << kRates[c] << " Hz, LFO rate " << rate;
    }
  EXPECT_NEAR(hertz(kReferenceClass, 4), 5.4, 0.05);
}

// Sustain steps of 3 dB below the peak: never above the exact level, less than 1.5 below it;
// unity first and silence last.
TEST(PrintedTables, SustainStepsAreThreeDecibels) {
  EXPECT_EQ(SustainAttenuation[0], 256u);
  EXPECT_EQ(SustainAttenuation[15], 0u);
  for (int i = 0; i < 16; ++i) {
    const double exact = 256 * std::pow(10.0, -3.0 * i / 20);
    EXPECT_LE(SustainAttenuation[i], exact) << i;
    EXPECT_GT(SustainAttenuation[i], exact - 1.5) << i;
  }
}

// A vibrato phase of +-depth indexes VibratoRatio at 100 + (phase >> 15), a tremolo phase of
// 0..depth TremoloGain at phase >> 4: every depth stays inside its table, and deeper rows go further.
TEST(PrintedTables, ModulationDepthsStayInsideTheirTables) {
  const FormulaTables t = BuildFormulaTables();
  EXPECT_EQ(VibratoDepthTable[0], 0);
  EXPECT_EQ(TremoloDepthTable[0], 0);
  for (int i = 1; i < 8; ++i) {
    EXPECT_GT(VibratoDepthTable[i], VibratoDepthTable[i - 1]) << i;
    EXPECT_GT(TremoloDepthTable[i], TremoloDepthTable[i - 1]) << i;
    EXPECT_GE(100 + (-VibratoDepthTable[i] >> 15), 0) << i;
    EXPECT_LT(100 + (VibratoDepthTable[i] >> 15), int(t.VibratoRatio.size())) << i;
    EXPECT_LT(TremoloDepthTable[i] >> 4, int(t.TremoloGain.size())) << i;
  }
}

}  // namespace
}  // namespace vtone
