// Constant tables: formula tables entry by entry against their formulas (in long double), the
// values quoted for them, the printed rows, and the rate classes.
#include <gtest/gtest.h>

#include <cmath>

#include "vtone/tables.h"

namespace vtone {
namespace {

// Whole exponents land exactly on an integer, where any error downward would lose one: key 81 must
// give 7040 x 2 = 14080.
long double Floor2(long double scale, long double exponent) { return std::floor(scale * std::exp2(exponent)); }

TEST(FormulaTables, EveryEntryIsTheFloorOfItsFormula) {
  const FormulaTables t = BuildFormulaTables();
  // Scales: notes in sixteenths of a hertz, semitone and fine ratios with 4096 as one, fine steps
  // of 1/128 semitone (12 x 128 = 1536), tremolo from 64 upward at 96 steps per doubling, vibrato
  // in cents from -100 to 99 with 32768 as one.
  for (int k = 0; k < 128; ++k) EXPECT_EQ(t.NoteTable[k], Floor2(16.0L * 440, (k - 69) / 12.0L)) << k;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t.SemitoneRatio[i], Floor2(4096, (i - 128) / 12.0L)) << i;
  for (int i = 0; i < 128; ++i) EXPECT_EQ(t.FineRatio[i], Floor2(4096, i / 1536.0L)) << i;
  for (int i = 0; i < 193; ++i) EXPECT_EQ(t.TremoloGain[i], Floor2(64, i / 96.0L)) << i;
  for (int i = 0; i < 200; ++i) EXPECT_EQ(t.VibratoRatio[i], Floor2(32768, (i - 100) / 1200.0L)) << i;
}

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

TEST(PrintedTables, RowsSelectedByRateAndAnchors) {
  // Compares addresses, so it proves which row was picked even if two rows held equal values:
  // class 3 maps to index 2.
  EXPECT_EQ(&DecayRow(22050), &DecayRows[2]);
  EXPECT_EQ(&AttackRow(11025), &AttackRows[0]);
  EXPECT_EQ(&LfoRow(44100), &LfoRows[4]);
  EXPECT_EQ(DecayRows[0][15], 464u);
  EXPECT_EQ(DecayRows[4][1], 4293937268u);
  EXPECT_EQ(AttackRows[1][12], 4294967294u);
  EXPECT_EQ(AttackRows[4][1], 14734243u);
  EXPECT_EQ(LfoRows[4][0], 1025);
  EXPECT_EQ(SustainAttenuation[2], 127u);
  EXPECT_EQ(VibratoDepthTable[6], 1314258);
  EXPECT_EQ(TremoloDepthTable[7], 3048);
  // Every LFO period is long enough to divide by.
  for (const auto& row : LfoRows)
    for (int32_t p : row) EXPECT_GE(p, 6);
}

}  // namespace
}  // namespace vtone
