// Engine lifecycle and configuration: refusals by state, polyphony and rate checks, per-start
// conversion of the bank's rate-dependent values, and renders outside a running engine.
#include "platform/memory.h"
#include "tests/vtone/test_bank.h"

namespace vtone::test {
namespace {

// Builds on the engine fixture with one small bank whose envelope indices and divisors differ, so
// that a start which mixes up two fields or skips a conversion shows up in the tests.
class EngineLifecycle : public EngineFixture {
 protected:
  // Gives instrument 0 the distinct indices 3, 4, 5, 6 and 9, so each converted field can be
  // traced to its own index. Instrument 1 has a negative divisor, which the start converts by
  // another rule than a positive one.
  BankBuilder OneInstrument() {
    BankBuilder b;
    b.AddWave({}, std::vector<int8_t>(16, 64));
    InstrumentRecord r = PlainInstrument(0, 32874);
    r.AttackIndex = 3;
    r.Decay1Index = 4;
    r.Decay2Index = 5;
    r.ReleaseIndex = 6;
    r.SustainIndex = 9;
    b.AddInstrument(r);
    InstrumentRecord fixed = PlainInstrument(0, -56102515);
    b.AddInstrument(fixed);
    b.MapProgramAllKeys(0, 0, 0);
    return b;
  }
};

// Walks the engine through its states in order: nothing loaded, loaded, started, stopped. Send and
// volume are accepted even before a load, but a start overwrites them, so a caller must set them
// again after it.
TEST_F(EngineLifecycle, RefusalsFollowTheState) {
  EXPECT_EQ(engine.SynthStart(22050, 24), SYNTH_WRONG_STATE);
  EXPECT_EQ(engine.SynthShortMsg(0x403C90), SYNTH_WRONG_STATE);
  EXPECT_EQ(engine.SynthLongMsg(midi_buffer, 1), SYNTH_WRONG_STATE);
  EXPECT_EQ(engine.SynthStop(), SYNTH_WRONG_STATE);
  EXPECT_EQ(engine.SynthReset(), SYNTH_WRONG_STATE);
  EXPECT_EQ(engine.SynthSetMode(1), SYNTH_WRONG_STATE);
  EXPECT_EQ(engine.SynthSetSend(1), SYNTH_OK);
  EXPECT_EQ(engine.SynthSetVolume(0x12345678), SYNTH_OK);
  // The low word is the left volume and the high word the right: 0x12345678 gives 0x5678 and
  // 0x1234.
  EXPECT_EQ(engine.state().MasterLeft, 0x5678);
  EXPECT_EQ(engine.state().MasterRight, 0x1234);
  PlaceBank(OneInstrument());
  ASSERT_EQ(engine.SynthLoad(bank), SYNTH_OK);
  EXPECT_EQ(engine.SynthShortMsg(0x403C90), SYNTH_WRONG_STATE);
  ASSERT_EQ(engine.SynthStart(22050, 24), SYNTH_OK);
  EXPECT_EQ(engine.SynthStart(22050, 24), SYNTH_ALREADY);
  // The start zeroed the settings.
  EXPECT_EQ(engine.state().SendEnable, 0);
  EXPECT_EQ(engine.state().MasterLeft, 0x7FFF);
  EXPECT_EQ(engine.state().RenderMode, 1);
  EXPECT_EQ(engine.state().FastReleaseMul, 5u);
  EXPECT_EQ(engine.SynthStop(), SYNTH_OK);
  EXPECT_EQ(engine.state().RenderMode, 0);
  EXPECT_EQ(engine.SynthShortMsg(0x403C90), SYNTH_WRONG_STATE);
  // A stop keeps the bank, so another start needs no second load and may change rate and voice
  // count.
  EXPECT_EQ(engine.SynthStart(44100, 8), SYNTH_OK);
}

TEST_F(EngineLifecycle, SetModeAndSend) {
  LoadAndStart(OneInstrument());
  const struct {
    uint32_t value;
    // The mode is the low byte plus one, kept in eight bits: 255 wraps to 0, and 0x102 drops to 2
    // and gives 3.
    uint8_t mode;
  } modes[] = {{0, 1}, {1, 2}, {255, 0}, {0xFFFFFFFF, 0}, {0x102, 3}};
  for (const auto& m : modes) {
    EXPECT_EQ(engine.SynthSetMode(m.value), SYNTH_OK);
    EXPECT_EQ(engine.state().RenderMode, m.mode) << m.value;
  }
  // Bits from 16 upwards do not count, so 0x10000 turns the send off although it is not zero.
  engine.SynthSetSend(0x10000);
  EXPECT_EQ(engine.state().SendEnable, 0);
  engine.SynthSetSend(0x10001);
  EXPECT_EQ(engine.state().SendEnable, 1);
}

TEST_F(EngineLifecycle, OnlyTheFourVoiceCountsAndANonZeroRateStart) {
  PlaceBank(OneInstrument());
  ASSERT_EQ(engine.SynthLoad(bank), SYNTH_OK);
  for (uint32_t bad : {0u, 1u, 7u, 12u, 33u, 64u, 0xFFFFFFFFu}) {
    EXPECT_EQ(engine.SynthCheckPolyphony(bad), SYNTH_FAILED) << bad;
    EXPECT_EQ(engine.SynthStart(22050, bad), SYNTH_FAILED) << bad;
    // A refused start must leave the engine unstarted, or the next pass would get SYNTH_ALREADY
    // instead of SYNTH_FAILED.
    EXPECT_FALSE(engine.engine_started());
  }
  EXPECT_EQ(engine.SynthStart(0, 24), SYNTH_FAILED);
  for (uint32_t good : {8u, 16u, 24u, 32u}) {
    EXPECT_EQ(engine.SynthCheckPolyphony(good), SYNTH_OK);
    ASSERT_EQ(engine.SynthStart(22050, good), SYNTH_OK);
    EXPECT_EQ(engine.state().VoiceCount, good);
    EXPECT_EQ(engine.pool().PoolSize, good);
    ASSERT_EQ(engine.SynthStop(), SYNTH_OK);
  }
}

TEST_F(EngineLifecycle, StartConvertsTheBankForTheRate) {
  LoadAndStart(OneInstrument(), 22050, 24);
  // A positive divisor scales with the rate relative to 44100: 32874 * 22050 / 44100 = 16437.
  EXPECT_EQ(Instrument(0).PitchDivisor, 16437);
  // A negative divisor is divided by the rate itself: -56102515 / 22050 is about -2544.3, cut to
  // -2544.
  EXPECT_EQ(Instrument(1).PitchDivisor, -2544);
  EXPECT_EQ(Instrument(0).AttackMul, AttackRows[2][3]);
  EXPECT_EQ(Instrument(0).Decay1Mul, DecayRows[2][4]);
  EXPECT_EQ(Instrument(0).Decay2Mul, DecayRows[2][5]);
  EXPECT_EQ(Instrument(0).ReleaseMul, DecayRows[2][6]);
  EXPECT_EQ(Instrument(0).SustainSelect, 9);
  EXPECT_EQ(&engine.current_lfo_row(), &LfoRows[2]);
  EXPECT_EQ(engine.control_period(), 9);
  ASSERT_EQ(engine.SynthStop(), SYNTH_OK);
  ASSERT_EQ(engine.SynthStart(44100, 32), SYNTH_OK);
  // Gives the full 32874 again, so each start converts from the bank's own value and not from the
  // 16437 left by the start before.
  EXPECT_EQ(Instrument(0).PitchDivisor, 32874);
  EXPECT_EQ(Instrument(0).AttackMul, AttackRows[4][3]);
  EXPECT_EQ(engine.control_period(), 13);
  ASSERT_EQ(engine.SynthStop(), SYNTH_OK);
  ASSERT_EQ(engine.SynthStart(11025, 32), SYNTH_OK);
  EXPECT_EQ(engine.control_period(), 3);
  ASSERT_EQ(engine.SynthStop(), SYNTH_OK);
  ASSERT_EQ(engine.SynthStart(100, 8), SYNTH_OK);
  EXPECT_EQ(engine.control_period(), 1);  // 0 would never end a control pass
}

TEST_F(EngineLifecycle, StopWaitsForSilenceAndResetForgetsNotes) {
  LoadAndStart(OneInstrument());
  Msg(0x90, 60, 100);
  // Stop goes by ActiveVoices, which a render updates, so a note that has not been rendered yet
  // does not hold it back.
  EXPECT_EQ(engine.SynthStop(), SYNTH_OK) << "no render has seen the voice yet";
  ASSERT_EQ(engine.SynthStart(44100, 32), SYNTH_OK);
  // The restart put RenderMode back to 1, so the mode is set again before rendering.
  ASSERT_EQ(engine.SynthSetMode(1), SYNTH_OK);
  Msg(0x90, 60, 100);
  Render(64);
  EXPECT_EQ(engine.state().ActiveVoices, 1);
  EXPECT_EQ(engine.SynthStop(), SYNTH_BUSY);
  EXPECT_TRUE(engine.engine_started());
  EXPECT_EQ(engine.SynthReset(), SYNTH_OK);
  EXPECT_EQ(Voice(31).EnvState, ENV_FAST_RELEASE);
  // Reset empties the pool at once while voice 31 is still fading, so an empty pool does not mean
  // silence.
  EXPECT_EQ(engine.pool().InUse, 0);
  Render(64);  // fades to 0 within the block
  EXPECT_EQ(Render(64).idle, 1u);
  EXPECT_EQ(Voice(31).EnvState, ENV_OFF);
  EXPECT_EQ(engine.SynthStop(), SYNTH_OK);
}

TEST_F(EngineLifecycle, RenderBeforeAnyStartOrWithoutSendPageIsSilence) {
  // The 0x55 pattern tells written zeros from untouched bytes. A frame takes 4 bytes, so 100
  // frames end at byte 399 and byte 400 must keep the pattern.
  plat.memory.Fill(output, 0x55, 4096);
  EXPECT_EQ(engine.SynthRender(output, 100, send_page), 1u);
  for (uint32_t i = 0; i < 400; ++i) EXPECT_EQ(plat.memory.Read8(output + i), 0) << i;
  EXPECT_EQ(plat.memory.Read8(output + 400), 0x55);
  LoadAndStart(OneInstrument());
  Msg(0x90, 60, 100);
  plat.memory.Fill(output, 0x55, 4096);
  // A send page address of 0 yields silence and the idle answer even with a note waiting on a
  // started engine.
  EXPECT_EQ(engine.SynthRender(output, 64, 0), 1u);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(plat.memory.Read8(output + i), 0) << i;
}

TEST_F(EngineLifecycle, StoppedEngineLeavesTheBufferAsItWas) {
  LoadAndStart(OneInstrument());
  Msg(0x90, 60, 100);
  Render(64);
  // 255 wraps to RenderMode 0, the value a stop also leaves. In that mode the render does not
  // clear the buffer, so a caller who wants silence has to write it first.
  engine.SynthSetMode(255);  // render nothing
  plat.memory.Fill(output, 0x55, 4096);
  EXPECT_EQ(engine.SynthRender(output, 64, send_page), 0u);  // ActiveVoices of the last render
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(plat.memory.Read8(output + i), 0x55);
}

}  // namespace
}  // namespace vtone::test
