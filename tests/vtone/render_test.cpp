// Renderer: exact samples of the first blocks of a note (fade-in, attack, decay, sustain, release)
// against a reference envelope model, pan and send, interpolation, loop and one-shot ends,
// conversion limits, and positions that stay inside their wave whatever the step.
#include "platform/memory.h"
#include "tests/vtone/test_bank.h"

namespace vtone::test {
namespace {

constexpr uint32_t kHalf = 0x80000000u;

class Renderer : public EngineFixture {
 protected:
  void SetUp() override {
    b.AddWave({}, std::vector<int8_t>(64, 64));              // 0: DC loop
    b.AddWave(std::vector<int8_t>(64, 50), {});               // 1: one-shot, 64 samples
    b.AddWave({7}, std::vector<int8_t>(16, 20));              // 2: 1 + 16 samples
    b.AddWave({}, {10, 50, -30, 90, 0, 0, 0, 0});             // 3: distinct bytes
    b.AddWave({}, std::vector<int8_t>(64, 127));              // 4: loud DC
    b.AddWave({}, std::vector<int8_t>(64, -128));             // 5: loud negative DC
    b.AddWave({1, 2, 3}, Sine(16), 44100, 64 * 4096);         // 6: short loop, high limit
    for (int w = 0; w < 7; ++w) {
      InstrumentRecord r = PlainInstrument(w);
      r.SustainIndex = 2;
      b.AddInstrument(r);
      b.MapProgramAllKeys(w, 0, uint32_t(w));
    }
    LoadAndStart(b);
    // Round multipliers so the expected samples are easy to follow.
    for (int i = 0; i < 7; ++i) {
      Instrument(i).AttackMul = kHalf;
      Instrument(i).Decay1Mul = kHalf;
      Instrument(i).Decay2Mul = 0;
      Instrument(i).ReleaseMul = kHalf;
    }
  }
  BankBuilder b;
};

// Reference envelope of one voice: the amplitude of each frame of a block (0 = silent).
struct EnvelopeModel {
  int64_t level, peak, sustain, gain;
  uint32_t state = ENV_START;
  std::vector<int64_t> Block(bool interpolate) {
    std::vector<int64_t> amp(64, 0);
    const auto hi = [](int64_t l) { return l / 2; };  // every multiplier here is one half
    int64_t n, a0 = 0, d = 0;
    bool ramp = true;
    switch (state) {
      case ENV_START:
        n = hi(level);
        a0 = (n * gain) >> 14;
        d = -a0;
        state = ENV_ATTACK;
        break;
      case ENV_ATTACK:
        n = std::min(level + hi(level), peak);
        if (n == peak) state = ENV_DECAY1;
        a0 = (level * gain) >> 8;
        d = -(((n - level) * gain) >> 14);
        break;
      case ENV_DECAY1:
        n = hi(level);
        if (n <= sustain) n = sustain, state = ENV_DECAY2;
        a0 = (level * gain) >> 8;
        d = std::max<int64_t>(((level - n) * gain) >> 14, 1);
        break;
      case ENV_RELEASE:
        n = hi(level);
        a0 = (level * gain) >> 8;
        d = std::max<int64_t>(((level - n) * gain) >> 14, 1);
        break;
      default:  // decay 2 held
        n = level;
        ramp = false;
    }
    int64_t a = a0;
    for (int k = 0; k < 64; ++k) {
      if (ramp) {
        a -= d;
        if (a <= 0) break;
        amp[k] = interpolate ? a >> 8 : a;
      } else {
        amp[k] = (level * gain) >> (interpolate ? 16 : 8);
      }
    }
    level = n;
    return amp;
  }
};

TEST_F(Renderer, FirstBlocksOfANoteFollowTheEnvelope) {
  Msg(0x90, 69, 100);
  EnvelopeModel m{2000000, 2000000, 2000000 * 127 / 256, 157};
  const uint32_t states[] = {ENV_ATTACK, ENV_ATTACK, ENV_DECAY1, ENV_DECAY1, ENV_DECAY2, ENV_DECAY2,
                             ENV_RELEASE, ENV_RELEASE};
  for (int block = 0; block < 8; ++block) {
    if (block == 6) {
      Msg(0x80, 69, 0);
      m.state = ENV_RELEASE;
    }
    const auto amp = m.Block(true);
    const auto r = Render(64);
    int64_t max_error = 0;
    for (int k = 0; k < 64; ++k) {
      const int64_t want = 2 * ((16384 * amp[k]) >> 15);  // DC 64 interpolates to 64 x 256
      max_error = std::max(max_error, std::abs(want - r.left[k]));
      ASSERT_EQ(r.left[k], want) << "block " << block << " frame " << k;
      ASSERT_EQ(r.right[k], want);
    }
    EXPECT_EQ(Voice(31).EnvState, states[block]) << block;
  }
}

TEST_F(Renderer, AnchorsOfTheFadeInAndSustain) {
  Msg(0x90, 69, 100);
  const auto first = Render(64);
  EXPECT_EQ(first.left[0], 74);    // A = 2 x 9582
  EXPECT_EQ(first.left[63], 2432);  // A = 65 x 9582
  Render(64 * 4);
  EXPECT_EQ(Voice(31).EnvState, ENV_DECAY2);
  EXPECT_EQ(Voice(31).Level, 992187);
  const auto held = Render(100);  // a block of 64 and one of 36
  for (int k = 0; k < 100; ++k) ASSERT_EQ(held.left[k], 2376) << k;
}

TEST_F(Renderer, PanAndSend) {
  engine.SynthSetSend(1);
  const struct {
    int cc10;
    int16_t left, right;
  } cases[] = {{64, 2376, 2376}, {16, 2376, 2 * (1188 >> 3)}, {96, 2 * (1188 >> 2), 2376}};
  for (const auto& c : cases) {
    Msg(0xB0, 123, 0);
    Msg(0xB0, 10, c.cc10);
    Msg(0x90, 69, 100);
    Render(64 * 5);
    const auto r = Render(64);
    EXPECT_EQ(r.left[10], c.left) << c.cc10;
    EXPECT_EQ(r.right[10], c.right) << c.cc10;
    EXPECT_EQ(r.send[10], 1188 >> 4) << c.cc10;
  }
  // Without the send enabled the send page is left alone.
  engine.SynthSetSend(0);
  plat.memory.Fill(send_page, 0x77, 256);
  Render(64);
  EXPECT_EQ(plat.memory.Read32(send_page), 0x77777777u);
}

TEST_F(Renderer, WithoutInterpolation) {
  engine.SynthSetMode(0);
  Msg(0x90, 69, 100);
  const auto first = Render(64);
  // v = (64 x A) >> 15 with A = (k + 1) x 9582.
  EXPECT_EQ(first.left[0], 2 * ((64 * 19164) >> 15));
  EXPECT_EQ(first.left[63], 2 * ((64 * 65 * 9582) >> 15));
  Render(64 * 4);
  EXPECT_EQ(Render(64).left[5], 2 * ((64 * ((992187 * 157) >> 8)) >> 15));
}

TEST_F(Renderer, InterpolationBetweenNeighbours) {
  Msg(0xC0, 3);
  Msg(0x90, 69, 100);
  Render(64 * 5);
  VoiceState& v = Voice(31);
  ASSERT_EQ(v.EnvState, ENV_DECAY2);
  v.Position = 0x1FFF;
  v.Step = 0;
  const int64_t k = (int64_t(v.Level) * v.Gain) >> 16;
  const int64_t s = 50 * 256 + ((0xFFF * (-30 - 50)) >> 4);
  EXPECT_EQ(Render(1).left[0], 2 * ((s * k) >> 15));
  engine.SynthSetMode(0);
  const int64_t k8 = (int64_t(v.Level) * v.Gain) >> 8;
  EXPECT_EQ(Render(1).left[0], 2 * ((50 * k8) >> 15));
}

TEST_F(Renderer, OneShotEndingOnTheLastFrameOfABlock) {
  Msg(0xC0, 1);
  Msg(0x90, 69, 100);  // 64 samples at one a frame
  const auto r = Render(64);
  EXPECT_NE(r.left[63], 0);
  EXPECT_EQ(Voice(31).EnvState, ENV_OFF);
  EXPECT_EQ(engine.state().ActiveVoices, 0);
  EXPECT_EQ(r.idle, 1u);
}

TEST_F(Renderer, LoopWrapsOnceAndNeverEnds) {
  Msg(0xC0, 2);
  Msg(0x90, 57, 100);  // step 0x800 from -0x1000, loop 0x10000
  EXPECT_EQ(Voice(31).Position, -0x1000);
  EXPECT_EQ(Voice(31).Step, 0x800);
  Render(34);
  EXPECT_EQ(Voice(31).Position, 0x10000);
  Render(1);
  EXPECT_EQ(Voice(31).Position, 0x800);
  Render(1000);
  EXPECT_NE(Voice(31).EnvState, ENV_OFF);
}

TEST_F(Renderer, PositionStaysInsideTheWaveWhateverTheStep) {
  Msg(0xC0, 6);
  Msg(0xB0, 101, 0);
  Msg(0xB0, 100, 0);
  Msg(0xB0, 6, 127);  // bend range of 127 semitones
  Msg(0x90, 69, 100);
  Msg(0xE0, 0x7F, 0x7F);
  VoiceState& v = Voice(31);
  v.VibratoDepth = 2598731;  // and the deepest vibrato
  v.VibratoInc = 2598731 / 6;
  for (int call = 0; call < 200; ++call) {
    Render(97);
    ASSERT_GT(v.Position, 0) << call;
    ASSERT_LE(v.Position, v.LoopSpan) << call;
  }
  EXPECT_EQ(v.Step, v.StepLimit);  // bend held at the limit, far above the 16-sample loop
}

TEST_F(Renderer, ConversionSaturates) {
  for (int i = 0; i < 8; ++i) Msg(0xC4, 0), Msg(0x94, 60 + i, 127);
  Render(64 * 3);
  EXPECT_EQ(Render(64).left[3], 32767);
  Msg(0xB4, 123, 0);
  for (int i = 0; i < 8; ++i) Msg(0xC5, 5), Msg(0x95, 60 + i, 127);
  Render(64 * 3);
  EXPECT_EQ(Render(64).right[3], -32768);
}

TEST_F(Renderer, FastReleaseEndsWithinOneBlock) {
  Msg(0x90, 69, 100);
  Render(64 * 3);
  engine.SynthReset();
  const auto fading = Render(64);
  EXPECT_EQ(fading.left[63], 0);
  EXPECT_EQ(Voice(31).Level, 0);
  EXPECT_EQ(engine.state().ActiveVoices, 1);
  EXPECT_EQ(Render(64).idle, 1u);
  EXPECT_EQ(Voice(31).EnvState, ENV_OFF);
}

TEST_F(Renderer, TremoloWithoutIncrementPlaysAtAQuarter) {
  Instrument(0).LfoOn = 1;
  Instrument(0).TremoloIndex = 1;  // depth 455; 455 / (2 x 1025) = 0
  Msg(0x90, 69, 100);
  EXPECT_EQ(Voice(31).TremoloInc, 0);
  Render(64 * 5);
  const int64_t k = (((992187 * 64) >> 8) * 157) >> 16;
  EXPECT_EQ(Render(64).left[0], 2 * ((16384 * k) >> 15));
  EXPECT_EQ(Voice(31).TremoloPhase, 0);
}

TEST_F(Renderer, AllVoicesOffGiveSilenceAndZeroSend) {
  engine.SynthSetSend(1);
  plat.memory.Fill(output, 0x55, 4096);
  plat.memory.Fill(send_page, 0x55, 4096);
  const auto r = Render(200);
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(r.left[k], 0);
    ASSERT_EQ(r.send[k], 0);
  }
  EXPECT_EQ(engine.state().ActiveVoices, 0);
}

}  // namespace
}  // namespace vtone::test
