// Resampling keeps what lies below the new Nyquist frequency and removes what lies above it;
// loop repair finds the pitch period and leaves a seamless wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tools/bankbuilder/resample.h"

namespace bankbuilder {
namespace {

auto Sine(double hz, double rate) {
  return [=](long j) { return float(std::sin(2 * std::numbers::pi * hz * j / rate)); };
}

TEST(Resample, UnityRatioCopiesSamples) {
  const auto source = [](long j) { return float(j % 7) - 3.0f; };
  const auto out = Resample(source, 1.0, 50);
  for (long i = 0; i < 50; ++i) EXPECT_EQ(out[i], source(i));
}

TEST(Resample, HalvingTheRateKeepsALowToneAndRemovesAHighOne) {
  struct Case {
    double hz;
    double expected_rms;
  };
  for (const Case c : {Case{1000, std::sqrt(0.5)}, Case{15000, 0.0}}) {
    const auto out = Resample(Sine(c.hz, 44100), 0.5, 4000);
    double rms = 0, max_error = 0;
    for (long i = 200; i < 3800; ++i) {
      rms += out[i] * out[i];
      if (c.expected_rms > 0) max_error = std::max<double>(max_error, std::fabs(out[i] - Sine(c.hz, 22050)(i)));
    }
    rms = std::sqrt(rms / 3600);
    EXPECT_NEAR(rms, c.expected_rms, 0.01) << c.hz << " Hz";
    EXPECT_LT(max_error, 0.01) << c.hz << " Hz";
  }
}

TEST(LoopRepair, FindsThePeriodAndSmoothsTheWrap) {
  std::vector<float> signal(4000);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = float(std::sin(2 * std::numbers::pi * i / 50.0));
  EXPECT_EQ(BestLoopLength(signal, 500, 1002, 3), 1000);  // 20 periods of 50 samples
  std::vector<float> rough = signal;
  const long start = 500, length = 1013;  // not a whole number of periods
  CrossfadeLoop(rough, start, length, 100);
  // The last loop sample leads into the loop start as the sample before the start does.
  EXPECT_FLOAT_EQ(rough[start + length - 1], signal[start - 1]);
  double worst_jump = 0;
  for (long i = start + 1; i < start + length; ++i) worst_jump = std::max<double>(worst_jump, std::fabs(rough[i] - rough[i - 1]));
  worst_jump = std::max<double>(worst_jump, std::fabs(rough[start] - rough[start + length - 1]));
  EXPECT_LT(worst_jump, 0.2);  // a sine of period 50 moves at most 0.126 per sample
}

TEST(StrongestPartial, FindsTheLoudestToneInTheBandToAFractionOfACent) {
  const double rate = 22050;
  const auto two = [&](long j) { return Sine(523.25, rate)(j) + 0.3f * Sine(587.33, rate)(j); };
  const Partial p = StrongestPartial(two, 100, 4096, rate, 500, 620);
  EXPECT_NEAR(1200 * std::log2(p.Hz / 523.25), 0, 0.5);
  EXPECT_GT(p.Prominence, 20);
  const Partial weaker = StrongestPartial(two, 100, 4096, rate, 560, 620);
  EXPECT_NEAR(1200 * std::log2(weaker.Hz / 587.33), 0, 1.0);
  EXPECT_LT(weaker.Magnitude, p.Magnitude);
}

}  // namespace
}  // namespace bankbuilder
