// Note-on and note-off: the playback step of notes, tunings and bends (counted by how far a voice
// moves), voice levels, layered keys, drums, note-off with and without the sustain pedal.
#include "tests/vtone/test_bank.h"

namespace vtone::test {
namespace {

class Notes : public EngineFixture {
 protected:
  void SetUp() override {
    BankBuilder b;
    b.AddWave({}, Sine(1024));                                         // 0: long looped sine
    b.AddWave(std::vector<int8_t>(8, 30), std::vector<int8_t>(8, 40));  // 1: short loop
    b.AddInstrument(PlainInstrument(0));                                // 0: 7040 = A4 at 44100
    InstrumentRecord fixed = PlainInstrument(0, -44100 * 3 * 4096 / 2);  // 1: 1.5 samples a frame
    b.AddInstrument(fixed);
    InstrumentRecord layer0 = PlainInstrument(0);
    layer0.LayerFlag = 1;
    b.AddInstrument(layer0);  // 2
    InstrumentRecord layer1 = PlainInstrument(1);
    layer1.LayerFlag = 1;
    b.AddInstrument(layer1);  // 3
    InstrumentRecord loud = PlainInstrument(0);
    loud.VelocityGain = 107;
    loud.SustainIndex = 2;
    b.AddInstrument(loud);  // 4
    InstrumentRecord lfo = PlainInstrument(0);
    lfo.LfoOn = 1;
    lfo.TremoloIndex = 3;
    lfo.VibratoIndex = 2;
    b.AddInstrument(lfo);  // 5
    b.MapProgramAllKeys(0, 0, 0);
    b.MapProgramAllKeys(1, 0, 1);
    b.MapProgramAllKeys(2, 0, 2);
    b.MapProgramAllKeys(2, 1, 3);
    b.MapProgram(3, 0, 60, 2);  // layer flag but an empty layer 1
    b.MapProgramAllKeys(4, 0, 4);
    b.MapProgramAllKeys(5, 0, 5);
    for (int k = 35; k <= 81; ++k) b.MapDrum(k, 0);
    LoadAndStart(b);
  }
  // The step of a new note on channel 0, counted from the distance it moves in one block.
  int32_t CountedStep(int key) {
    Msg(0x90, key, 100);
    const int v = engine.pool().FindVoice(0, key);
    EXPECT_GE(v, 0);
    const int32_t before = Voice(v).Position;
    Render(64);
    const int32_t moved = Voice(v).Position - before;
    Msg(0xB0, 123, 0);
    return moved / 64;
  }
  void Rpn(int ch, int lsb, int msb, int data_lsb) {
    Msg(0xB0 | ch, 101, 0);
    Msg(0xB0 | ch, 100, lsb);
    Msg(0xB0 | ch, 6, msb);
    Msg(0xB0 | ch, 38, data_lsb);
  }
  const FormulaTables& T() { return engine.tables(); }
};

TEST_F(Notes, StepFollowsTheNoteTable) {
  EXPECT_EQ(CountedStep(69), 4096);
  EXPECT_EQ(CountedStep(81), 8192);
  EXPECT_EQ(CountedStep(57), 2048);
  EXPECT_EQ(CountedStep(60), 4096 * 4186 / 7040);
}

TEST_F(Notes, FineAndCoarseTuning) {
  Rpn(0, 1, 0, 0);  // FineTune 0: exactly one semitone down
  EXPECT_EQ(engine.channel(0).FineTune, 0);
  EXPECT_EQ(CountedStep(70), 4096);
  Rpn(0, 1, 127, 64);  // FineTune 255: FineRatio[127] above the key
  EXPECT_EQ(engine.channel(0).FineTune, 255);
  EXPECT_EQ(CountedStep(69), T().FineRatio[127] * 7040 / 7040);
  Rpn(0, 1, 64, 0);
  Rpn(0, 2, 0, 0);  // CoarseTune -64
  EXPECT_EQ(CountedStep(10), 4096 * 130 / 7040);  // key 0
  Rpn(0, 2, 127, 0);  // CoarseTune 63
  Msg(0x90, 80, 100);  // transposed above 127: dropped
  EXPECT_EQ(engine.pool().FindVoice(0, 80), -1);
}

TEST_F(Notes, PitchBendScalesTheStep) {
  Msg(0xE0, 0x7F, 0x7F);  // +127 with two semitones of range
  const int32_t up = int32_t(int64_t(T().SemitoneRatio[129]) * T().FineRatio[126] >> 12);
  EXPECT_EQ(CountedStep(69), up);
  Msg(0xE0, 0, 0);  // -128: exactly two semitones down
  EXPECT_EQ(CountedStep(69), 3649);
  EXPECT_EQ(engine.BendRatio(engine.channel(0)), 3649);
}

TEST_F(Notes, HugeBendIsComputedWideAndHeldAtTheLimit) {
  Rpn(0, 0, 127, 127);  // bend range 16383/128 semitones
  Msg(0xE0, 0x7F, 0x7F);
  const int h = (127 * 16383 >> 7) + 0x4000;
  const int64_t product = int64_t(T().SemitoneRatio[h >> 7]) * T().FineRatio[h & 0x7F];
  EXPECT_GT(product, int64_t(UINT32_MAX));
  EXPECT_EQ(engine.BendRatio(engine.channel(0)), int32_t(product >> 12));
  Msg(0x90, 69, 100);
  const int v = engine.pool().FindVoice(0, 69);
  EXPECT_EQ(Voice(v).Step, 0);  // above the wave's limit: held on its first sample
  EXPECT_EQ(Voice(v).BaseStep, 4096);
}

TEST_F(Notes, FixedPitchIgnoresKeyAndBend) {
  Msg(0xC0, 1);
  Msg(0xE0, 0x7F, 0x7F);
  EXPECT_EQ(CountedStep(20), 6144);
  EXPECT_EQ(CountedStep(100), 6144);
}

TEST_F(Notes, LevelsAndChannelSettings) {
  Msg(0xC0, 4);
  Msg(0xB0, 10, 16);  // pan -3
  Msg(0xB0, 91, 16);  // send shift 7
  Msg(0xB0, 11, 100);
  Msg(0x90, 60, 127);
  const VoiceState& v = Voice(31);
  EXPECT_EQ(v.PeakLevel, 3451606);
  EXPECT_EQ(v.Level, 3451606);
  EXPECT_EQ(v.SustainLevel, 1712320u);
  EXPECT_EQ(v.Pan, -3);
  EXPECT_EQ(v.SendShift, 7);
  EXPECT_EQ(v.Gain, 158 * 158 >> 8);
  EXPECT_EQ(v.EnvState, ENV_START);
  Msg(0xB0, 91, 0);
  Msg(0xC0, 4);  // program change drops the pan override
  Msg(0x90, 61, 127);
  EXPECT_EQ(Voice(30).Pan, 0);
  EXPECT_EQ(Voice(30).SendShift, 4);
  // A silent channel plays nothing.
  Msg(0xB1, 7, 0);
  Msg(0x91, 60, 127);
  EXPECT_EQ(engine.pool().FindVoice(1, 60), -1);
}

TEST_F(Notes, LfoDepthsFromInstrumentOrControllers) {
  Msg(0xC0, 5);
  Msg(0x90, 60, 100);
  EXPECT_EQ(Voice(31).VibratoDepth, VibratoDepthTable[2]);
  EXPECT_EQ(Voice(31).TremoloDepth, TremoloDepthTable[3]);
  EXPECT_EQ(Voice(31).LfoPeriod, LfoRows[4][0]);
  EXPECT_EQ(Voice(31).VibratoInc, VibratoDepthTable[2] / 1025);
  // Controllers drive the depths, and note-on records the values it used.
  Voice(30).AppliedTremoloControl = 99;  // stale from an earlier note
  Msg(0xB0, 92, 50);
  Msg(0xB0, 1, 20);
  Msg(0xD0, 10);
  Msg(0x90, 61, 100);
  EXPECT_EQ(Voice(30).VibratoDepth, 1314258 * 30 >> 7);
  EXPECT_EQ(Voice(30).TremoloDepth, 1895 * 60 >> 7);
  EXPECT_EQ(Voice(30).AppliedTremoloControl, 50);
  EXPECT_EQ(Voice(30).AppliedModulation, 20);
  EXPECT_EQ(Voice(30).AppliedPressure, 10);
}

TEST_F(Notes, LayeredKeyReleasesBothVoices) {
  Msg(0xC0, 2);
  Msg(0x90, 60, 100);
  EXPECT_EQ(engine.pool().InUse, 2);
  EXPECT_EQ(Voice(31).Layered, 1u);
  EXPECT_EQ(Voice(30).Layered, 1u);
  EXPECT_EQ(Voice(30).LoopSpan, 8 * 4096);  // layer 1 plays the short loop
  Msg(0x80, 60, 0);
  EXPECT_EQ(Voice(31).EnvState, ENV_RELEASE);
  EXPECT_EQ(Voice(30).EnvState, ENV_RELEASE);
  EXPECT_EQ(engine.pool().InUse, 0);
  Msg(0xC0, 3);  // layer flag, no layer-1 instrument
  Msg(0x90, 60, 100);
  EXPECT_EQ(engine.pool().InUse, 1);
  EXPECT_EQ(Voice(engine.pool().FindVoice(0, 60)).Layered, 1u);
}

TEST_F(Notes, DrumsPlayOutExceptTheCutKeys) {
  for (int key : {34, 82}) {
    Msg(0x99, key, 100);
    EXPECT_EQ(engine.pool().InUse, 0) << key;
  }
  Msg(0x99, 38, 100);
  const int snare = engine.pool().FindVoice(9, 38);
  Msg(0x89, 38, 0);
  EXPECT_EQ(engine.pool().FindVoice(9, 38), -1);
  EXPECT_EQ(Voice(snare).EnvState, ENV_START);
  Msg(0x99, 71, 100);
  const int whistle = engine.pool().FindVoice(9, 71);
  Msg(0x99, 71, 0);  // velocity 0
  EXPECT_EQ(Voice(whistle).EnvState, ENV_RELEASE);
}

TEST_F(Notes, SustainPedalHoldsUntilReleased) {
  Msg(0xB0, 64, 127);
  Msg(0x90, 60, 100);
  Msg(0x80, 60, 0);
  EXPECT_TRUE(engine.pool().IsReleased(31));
  EXPECT_EQ(Voice(31).EnvState, ENV_START);
  Msg(0xB0, 64, 63);
  EXPECT_EQ(Voice(31).EnvState, ENV_RELEASE);
}

TEST_F(Notes, VoiceAlreadyOffIsNotBroughtBack) {
  Msg(0x90, 60, 100);
  Msg(0xB0, 123, 0);
  EXPECT_EQ(Voice(31).EnvState, ENV_OFF);
  Msg(0x80, 60, 0);
  EXPECT_EQ(Voice(31).EnvState, ENV_OFF);
  Msg(0xB0, 64, 127);
  Msg(0x90, 62, 100);
  Msg(0x80, 62, 0);
  Msg(0xB0, 123, 0);
  Msg(0xB0, 64, 0);
  EXPECT_EQ(Voice(30).EnvState, ENV_OFF);
  EXPECT_EQ(Render(64).idle, 1u);
}

}  // namespace
}  // namespace vtone::test
