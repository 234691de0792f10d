// The codec's rate table and the resampling of wave input to it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tools/qfm3play/resample.h"

namespace qfm3play {
namespace {

TEST(CodecRateTest, NearestRate) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 5512},          {5512, 5512},   {6063, 5512},   {6064, 6615},   {8000, 8000},   {8799, 8000},
      {8800, 9600},  // halfway: the higher rate
      {12000, 11025},     {17450, 18900}, {27428, 27428}, {32537, 32000}, {32538, 33075}, {46049, 44100},
      {46050, 48000},     {96000, 48000}, {0xFFFFFFFF, 48000},
  };
  for (const auto& [rate, nearest] : cases) EXPECT_EQ(NearestCodecRate(rate), nearest) << rate;
  for (uint32_t rate : kCodecRates) EXPECT_TRUE(IsCodecRate(rate)) << rate;
  EXPECT_FALSE(IsCodecRate(12000));
}

// A 16-bit wave of `frames` frames holding a sine of `hz` (the same on both channels).
WaveInput Sine(uint32_t rate, uint16_t channels, uint16_t bits, double hz, size_t frames) {
  WaveInput wave{rate, channels, bits, {}};
  for (size_t i = 0; i < frames; ++i) {
    const double value = 0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    for (uint16_t c = 0; c < channels; ++c) {
      if (bits == 8) {
        wave.data.push_back(uint8_t(std::lround(128 + 127 * value)));
      } else {
        const uint16_t sample = uint16_t(int16_t(std::lround(32767 * value)));
        wave.data.push_back(uint8_t(sample));
        wave.data.push_back(uint8_t(sample >> 8));
      }
    }
  }
  return wave;
}

struct ResampleCase {
  uint32_t from;
  uint16_t channels;
  uint16_t bits;
  double max_error;  // against the ideal sine at the new rate, in full scale
};

TEST(ResampleTest, SineKeepsItsPitchAndLevel) {
  const ResampleCase cases[] = {{12000, 1, 16, 0.002}, {96000, 2, 16, 0.002}, {7000, 2, 8, 0.01}};
  for (const ResampleCase& c : cases) {
    const uint32_t to = NearestCodecRate(c.from);
    WaveInput wave = Sine(c.from, c.channels, c.bits, 440.0, c.from);  // one second
    std::string error;
    ASSERT_TRUE(ResampleWave(wave, to, error)) << error;
    EXPECT_EQ(wave.rate, to);
    EXPECT_EQ(wave.bits, 16);
    EXPECT_EQ(wave.channels, c.channels);
    EXPECT_NEAR(double(wave.frames()), double(to), 2.0) << c.from;
    // Away from the edges, where the converter has input on both sides.
    double max_error = 0;
    for (size_t i = to / 10; i < wave.frames() - to / 10; ++i) {
      const double ideal = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / to);
      for (uint16_t ch = 0; ch < c.channels; ++ch) {
        const size_t at = (i * c.channels + ch) * 2;
        const double got = int16_t(wave.data[at] | wave.data[at + 1] << 8) / 32768.0;
        max_error = std::max(max_error, std::abs(got - ideal));
      }
    }
    EXPECT_LT(max_error, c.max_error) << c.from << " Hz to " << to << " Hz";
  }
}

TEST(ResampleTest, RatioOutOfRangeIsAnError) {
  WaveInput wave = Sine(10, 1, 16, 1.0, 10);
  std::string error;
  EXPECT_FALSE(ResampleWave(wave, NearestCodecRate(10), error));
  EXPECT_NE(error.find("10 Hz to 5512 Hz"), std::string::npos) << error;
}

}  // namespace
}  // namespace qfm3play
