// Control-rate driver: update steps per rendered frames, the round-robin cursors, bend and gain
// refresh, and controller-driven LFO depths.
#include "tests/vtone/test_bank.h"

namespace vtone::test {
namespace {

class Control : public EngineFixture {
 protected:
  void Start(uint32_t rate, uint32_t voices) {
    BankBuilder b;
    b.AddWave({}, Sine(1024));
    b.AddInstrument(PlainInstrument(0));
    InstrumentRecord lfo = PlainInstrument(0);
    lfo.LfoOn = 1;
    b.AddInstrument(lfo);
    b.MapProgramAllKeys(0, 0, 0);
    b.MapProgramAllKeys(1, 0, 1);
    LoadAndStart(b, rate, voices);
  }
};

TEST_F(Control, StepsPerFramesAtTheControlPeriod) {
  Start(22050, 24);
  ASSERT_EQ(engine.control_period(), 9);
  EXPECT_EQ(engine.pitch_cursor(), -1);
  Render(128);  // ceil(119 / 9) = 14 steps
  EXPECT_EQ(engine.pitch_cursor(), 13);
  EXPECT_EQ(engine.lfo_cursor(), 13);
  EXPECT_EQ(engine.control_clock(), 0);
  Render(4);
  Render(4);
  EXPECT_EQ(engine.pitch_cursor(), 13);
  EXPECT_EQ(engine.control_clock(), 8);
  Render(4);  // 12 > 9: one step, the remainder dropped
  EXPECT_EQ(engine.pitch_cursor(), 14);
  EXPECT_EQ(engine.control_clock(), 0);
  Render(9 * 20);  // wraps past the 24 voices
  EXPECT_EQ(engine.pitch_cursor(), (14 + 19) % 24);
}

TEST_F(Control, BendAndGainReachEachVoiceInTurn) {
  Start(44100, 8);  // period 55
  Msg(0x90, 69, 100);  // voice 7
  Msg(0x90, 81, 100);  // voice 6
  Msg(0xE0, 0, 0);     // two semitones down
  Msg(0xB0, 7, 127);
  Render(56);  // one step: voice 0 (no note)
  EXPECT_EQ(Voice(7).Step, 4096);
  for (int i = 0; i < 6; ++i) Render(56);  // voices 1..6
  EXPECT_EQ(Voice(6).Step, 2 * 3649);
  EXPECT_EQ(Voice(6).Gain, 255 * 255 >> 8);
  EXPECT_EQ(Voice(7).Step, 4096);
  EXPECT_EQ(Voice(7).Gain, 157);
  Render(56);
  EXPECT_EQ(Voice(7).Step, 3649);
  EXPECT_EQ(Voice(7).AppliedBend, -128);
  EXPECT_EQ(Voice(7).Gain, 254);
  // Back to the centre: the step returns to the base step.
  Msg(0xE0, 0, 0x40);
  for (int i = 0; i < 8; ++i) Render(56);
  EXPECT_EQ(Voice(7).Step, Voice(7).BaseStep);
}

TEST_F(Control, ControllersDriveTheLfoDepths) {
  Start(44100, 8);
  Msg(0x90, 60, 100);  // voice 7, no LFO
  Msg(0xC0, 1);
  Msg(0x90, 62, 100);  // voice 6, LFO on
  const int32_t period = Voice(6).LfoPeriod;
  Msg(0xD0, 100);
  Msg(0xB0, 1, 100);
  Msg(0xB0, 92, 100);
  for (int i = 0; i < 8; ++i) Render(56);
  EXPECT_EQ(Voice(6).VibratoDepth, 1303990);
  EXPECT_EQ(Voice(6).VibratoInc, -(1303990 / period));  // an increment of 0 turns downwards
  EXPECT_EQ(Voice(6).TremoloDepth, 1880);
  EXPECT_EQ(Voice(6).AppliedPressure, 100);
  EXPECT_EQ(Voice(7).VibratoDepth, 0);
  EXPECT_EQ(Voice(7).TremoloDepth, 0);
  // Controllers back to 0: no vibrato or tremolo, not the instrument's own depth.
  Msg(0xD0, 0);
  Msg(0xB0, 1, 0);
  Msg(0xB0, 92, 0);
  for (int i = 0; i < 8; ++i) Render(56);
  EXPECT_EQ(Voice(6).VibratoDepth, 0);
  EXPECT_EQ(Voice(6).TremoloDepth, 0);
}

}  // namespace
}  // namespace vtone::test
