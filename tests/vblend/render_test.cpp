// Renders compared byte for byte with the reference model: every input format into every
// output converter at steps of, above and below 1.0, three inputs at once, gains, pauses,
// peaks, and the refusal of blocks that would overfill the mixer's buffers.
#include <random>
#include <tuple>

#include "tests/vblend/reference_mixer.h"

namespace vblend_test {
namespace {

constexpr uint32_t kRegion = 8192;  // bytes of the output block compared, well past any render

// Random samples, full-scale square waves (neighbours 65535 apart) and a ramp, in turns.
std::vector<uint8_t> Signal(uint32_t format, uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t channels = shared::IsStereo(SampleFormat(format)) ? 2 : 1;
  const bool is16 = shared::Is16Bit(SampleFormat(format));
  std::vector<uint8_t> out;
  for (uint32_t k = 0; k < frames; ++k) {
    for (uint32_t c = 0; c < channels; ++c) {
      int32_t v;  // as a 16-bit value
      switch ((k / 48) % 3) {
        case 0: v = int32_t(rng() % 65536) - 32768; break;
        case 1: v = ((k + c) & 1) ? 32767 : -32768; break;
        default: v = int32_t((k * 997 + c * 12345) % 65536) - 32768; break;
      }
      if (is16) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
      } else {
        out.push_back(uint8_t((v >> 8) + 128));
      }
    }
  }
  return out;
}

struct Rates {
  uint32_t in, out;
};

// One render on both sides; results, bytes and fetch requests must agree.
void RenderBoth(MixerRig& rig, RefMixer& ref, uint32_t frames, const std::vector<Source*>& sources) {
  rig.FillOut();
  std::vector<uint8_t> want(kRegion, kFill);
  const uint32_t want_result = ref.Render(frames, want);
  EXPECT_EQ(rig.Render(frames), want_result) << "render of " << frames;
  EXPECT_TRUE(SameBytes(want, rig.OutBytes(kRegion))) << "render of " << frames;
  for (size_t i = 0; i < sources.size(); ++i)
    EXPECT_EQ(sources[i]->asked, ref.in[i].asked) << "fetches of input " << i + 1;
}

using FormatCase = std::tuple<uint32_t, uint32_t, bool, Rates>;  // input, output, spread, rates

class FormatsAndConverters : public ::testing::TestWithParam<FormatCase> {};

std::string FormatCaseName(const ::testing::TestParamInfo<FormatCase>& info) {
  const auto [in, out, spread, rates] = info.param;
  return "In" + std::to_string(in) + "Out" + std::to_string(out) + (spread ? "Spread" : "Packed") + "_" +
         std::to_string(rates.in) + "to" + std::to_string(rates.out);
}

TEST_P(FormatsAndConverters, MatchReferenceAcrossRenders) {
  const auto [in_format, out_format, spread, rates] = GetParam();
  MixerRig rig;
  RefMixer ref;
  Source src{in_format, Signal(in_format, 4096, in_format * 7 + rates.in)};
  ASSERT_EQ(rig.Open(rates.out, out_format, 0, 0, spread ? 5 : 1), api::kOutputHandle);
  ref.out_rate = rates.out;
  ref.out_format = out_format;
  ref.spread = spread;
  const uint32_t input = rig.Open(rates.in, in_format, rig.AddSource(src), 0x1234);
  ASSERT_EQ(input, api::InputHandle(1));
  ref.OpenInput(0, src, rates.in);
  ASSERT_EQ(rig.Run(api::kOutputHandle), api::kOk);
  ASSERT_EQ(rig.Run(input), api::kOk);
  ref.out_running = ref.in[0].running = true;

  const uint32_t blocks[] = {216, 1, 37, 0, 100, 216, 233, 64};
  for (size_t b = 0; b < std::size(blocks); ++b) {
    if (b == 3) {  // unity so far; now a quieter left and the largest settable right
      ASSERT_EQ(rig.SetVolume(input, api::VolumeDword(0x9E37, 0xFFFF)), api::kOk);
      ref.in[0].gain_left = 0x9E37;
      ref.in[0].gain_right = 0xFFFF;
    }
    RenderBoth(rig, ref, blocks[b], {&src});
  }
  for (uint32_t user : src.user_values) EXPECT_EQ(user, 0x1234u);
  EXPECT_EQ(rig.Peak(input), ref.ReadInputPeak(0));
  EXPECT_EQ(rig.Peak(api::kOutputHandle), ref.ReadOutputPeak());
  EXPECT_EQ(rig.Peak(input), 0u) << "reading resets";
  EXPECT_EQ(rig.Peak(api::kOutputHandle), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, FormatsAndConverters,
    ::testing::Combine(::testing::Values(0u, 1u, 2u, 3u), ::testing::Values(0u, 1u, 2u, 3u),
                       ::testing::Bool(),
                       ::testing::Values(Rates{22050, 22050},   // step 1.0: the direct path
                                         Rates{11025, 44100},   // 0.25
                                         Rates{8000, 44100},    // fraction carried between renders
                                         Rates{48000, 44100},   // just above 1.0
                                         Rates{44100, 11025})),  // 4.0
    FormatCaseName);

// Three inputs at once, summed past full scale, with a service pause and a callback pause.
class ThreeInputs : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(ThreeInputs, MatchReference) {
  const auto [out_format, spread] = GetParam();
  MixerRig rig;
  RefMixer ref;
  Source a{3, Signal(3, 4096, 1)};
  Source b{2, Signal(2, 4096, 2)};
  Source c{0, Signal(0, 4096, 3)};
  c.pause_calls = {2};  // the third fetch of input 3 asks to pause
  ASSERT_EQ(rig.Open(44100, out_format, 0, 0, spread ? 7 : 3), api::kOutputHandle);
  ref.out_rate = 44100;
  ref.out_format = out_format;
  ref.spread = spread;
  const struct {
    Source* src;
    uint32_t rate;
    uint16_t left, right;
  } inputs[] = {{&a, 44100, 0xFFFF, 0x8000}, {&b, 22050, 0x4000, 0xE000}, {&c, 11025, 0xF000, 0xF000}};
  for (int i = 0; i < 3; ++i) {
    const uint32_t h = rig.Open(inputs[i].rate, inputs[i].src->format, rig.AddSource(*inputs[i].src), i);
    ASSERT_EQ(h, api::InputHandle(i + 1));
    ref.OpenInput(i, *inputs[i].src, inputs[i].rate);
    if (i != 0) {  // input 1 stays at unity
      rig.SetVolume(h, api::VolumeDword(inputs[i].left, inputs[i].right));
      ref.in[i].gain_left = inputs[i].left;
      ref.in[i].gain_right = inputs[i].right;
    }
    rig.Run(h);
    ref.in[i].running = true;
  }
  rig.Run(api::kOutputHandle);
  ref.out_running = true;

  const std::vector<Source*> all = {&a, &b, &c};
  for (int r = 0; r < 9; ++r) {
    if (r == 2) {  // input 2 paused by the service for two renders: not fetched, not mixed
      rig.Pause(api::InputHandle(2));
      ref.in[1].running = false;
    }
    if (r == 4) {
      rig.Run(api::InputHandle(2));
      ref.in[1].running = true;
    }
    if (r == 6) {  // input 3 paused itself at its third fetch; it continues without a first fetch
      EXPECT_FALSE(ref.in[2].running);
      rig.Run(api::InputHandle(3));
      ref.in[2].running = true;
    }
    RenderBoth(rig, ref, r == 5 ? 5 : 216, all);
    if (r == 3) {  // peaks read mid-stream, with an input paused
      EXPECT_EQ(rig.Peak(api::InputHandle(1)), ref.ReadInputPeak(0));
      EXPECT_EQ(rig.Peak(api::InputHandle(2)), 0u) << "a paused channel has no peak to read";
      EXPECT_EQ(rig.Peak(api::kOutputHandle), ref.ReadOutputPeak());
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.Peak(api::InputHandle(i + 1)), ref.ReadInputPeak(i));
  EXPECT_EQ(rig.Peak(api::kOutputHandle), ref.ReadOutputPeak());
}

INSTANTIATE_TEST_SUITE_P(AllConverters, ThreeInputs,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u, 3u), ::testing::Bool()));

// Reformatting the output recomputes every open input's step; the inputs' fractions stay,
// and at a new step of exactly 1.0 the carried fraction is not used.
class OutputFormat : public ::testing::TestWithParam<uint32_t> {};

TEST_P(OutputFormat, ChangeRecomputesInputSteps) {
  const uint32_t new_rate = GetParam();
  MixerRig rig;
  RefMixer ref;
  Source s{2, Signal(2, 4096, 9)};
  rig.Open(22050, 3);
  ref.out_rate = 22050;
  ref.out_format = 3;
  const uint32_t h = rig.Open(16000, 2, rig.AddSource(s));
  ref.OpenInput(0, s, 16000);
  rig.Run(0);
  rig.Run(h);
  ref.out_running = ref.in[0].running = true;
  RenderBoth(rig, ref, 101, {&s});
  ASSERT_NE(ref.in[0].fraction, 0u);

  ASSERT_EQ(rig.SetFormat(0, new_rate, 3), api::kFailed) << "only a paused channel is reformatted";
  rig.Pause(0);
  ASSERT_EQ(rig.SetFormat(0, new_rate, 1), api::kOk);
  rig.Run(0);
  ref.out_rate = new_rate;
  ref.out_format = 1;
  ref.in[0].step = ref.StepFor(16000);
  RenderBoth(rig, ref, 101, {&s});
  RenderBoth(rig, ref, 77, {&s});
}

INSTANTIATE_TEST_SUITE_P(NewRates, OutputFormat, ::testing::Values(44100u, 16000u));

// An input reformatted while paused makes a first fetch again from its new source.
TEST(InputFormat, ChangeStartsAFreshStaging) {
  MixerRig rig;
  RefMixer ref;
  Source s8{1, Signal(1, 2048, 4)};
  Source s16{3, Signal(3, 2048, 5)};
  rig.Open(44100, 3);
  ref.out_rate = 44100;
  ref.out_format = 3;
  const uint32_t h = rig.Open(32000, 1, rig.AddSource(s8));
  ref.OpenInput(0, s8, 32000);
  rig.Run(0);
  rig.Run(h);
  ref.out_running = ref.in[0].running = true;
  RenderBoth(rig, ref, 99, {&s8});

  rig.Pause(h);
  ASSERT_EQ(rig.SetFormat(h, 12000, 3, rig.AddSource(s16), 77), api::kOk);
  rig.Run(h);
  const RefInput before = ref.in[0];  // fraction and peaks stay
  ref.OpenInput(0, s16, 12000);
  ref.in[0].fraction = before.fraction;
  ref.in[0].peak_left = before.peak_left;
  ref.in[0].peak_right = before.peak_right;
  ref.in[0].running = true;
  RenderBoth(rig, ref, 150, {&s16});
  RenderBoth(rig, ref, 150, {&s16});
  EXPECT_EQ(s16.user_values.front(), 77u);
  EXPECT_EQ(s8.asked, before.asked) << "the old callback is not called again";
  EXPECT_EQ(rig.Peak(h), ref.ReadInputPeak(0));
}

}  // namespace
}  // namespace vblend_test
