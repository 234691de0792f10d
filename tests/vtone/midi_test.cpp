// MIDI interpreter: controller mappings, bend, registered parameters, running status in both
// entries, System Exclusive and GM System On, and seven-bit data bytes.
#include "tests/vtone/test_bank.h"

namespace vtone::test {
namespace {

class Midi : public EngineFixture {
 protected:
  void SetUp() override {
    BankBuilder b;
    b.AddWave({}, std::vector<int8_t>(16, 64));
    b.AddInstrument(PlainInstrument(0));
    b.MapProgramAllKeys(0, 0, 0);
    b.MapProgramAllKeys(1, 0, 0);
    for (int k = 35; k <= 81; ++k) b.MapDrum(k, 0);
    LoadAndStart(b);
  }
  const ChannelState& Ch(int c) { return engine.channel(c); }
  int Sounding() {
    int n = 0;
    for (int i = 0; i < 32; ++i) n += Voice(i).EnvState != ENV_OFF;
    return n;
  }
};

TEST_F(Midi, ControllerMappings) {
  for (auto [value, volume] : {std::pair{127, 255}, {100, 158}, {8, 0}, {7, 0}, {0, 0}}) {
    Msg(0xB0, 7, value);
    EXPECT_EQ(Ch(0).Volume, volume) << value;
    Msg(0xB0, 11, value);
    EXPECT_EQ(Ch(0).Expression, volume) << value;
  }
  for (auto [value, pan] : {std::pair{0, -4}, {63, -1}, {64, 0}, {127, 3}}) {
    Msg(0xB1, 10, value);
    EXPECT_EQ(Ch(1).PanShift, pan) << value;
    EXPECT_EQ(Ch(1).PanOverride, 1);
  }
  for (auto [value, shift] : {std::pair{0, 0}, {1, 8}, {16, 7}, {127, 1}}) {
    Msg(0xB2, 91, value);
    EXPECT_EQ(Ch(2).SendShift, shift) << value;
  }
  Msg(0xC1, 5);
  EXPECT_EQ(Ch(1).PanOverride, 0);
}

TEST_F(Midi, PitchBendAndDrumChannelIgnores) {
  const struct {
    int lsb, msb, bend;
  } cases[] = {{0x00, 0x40, 0}, {0, 0, -128}, {0x7F, 0x7F, 127}, {0x3F, 0x40, 0}, {0x40, 0x40, 1}};
  for (const auto& c : cases) {
    Msg(0xE3, c.lsb, c.msb);
    EXPECT_EQ(Ch(3).Bend, c.bend) << c.lsb << "/" << c.msb;
  }
  const ChannelState before = Ch(9);
  Msg(0xC9, 12);
  Msg(0xD9, 50);
  Msg(0xE9, 0, 0);
  EXPECT_EQ(std::memcmp(&before, &Ch(9), sizeof before), 0);
}

TEST_F(Midi, RegisteredParameters) {
  auto rpn = [&](int msb, int lsb, int data_msb, int data_lsb = -1) {
    Msg(0xB4, 101, msb);
    Msg(0xB4, 100, lsb);
    Msg(0xB4, 6, data_msb);
    if (data_lsb >= 0) Msg(0xB4, 38, data_lsb);
  };
  rpn(0, 0, 12);
  EXPECT_EQ(Ch(4).BendRange, 1536);
  rpn(0, 2, 64);
  EXPECT_EQ(Ch(4).CoarseTune, 0);
  rpn(0, 2, 52);
  EXPECT_EQ(Ch(4).CoarseTune, -12);
  rpn(0, 1, 64, 0);
  EXPECT_EQ(Ch(4).FineTune, 128);
  rpn(0, 1, 0, 0);
  EXPECT_EQ(Ch(4).FineTune, 0);
  // A non-registered parameter deselects: data entry then does nothing.
  rpn(0, 0, 2);
  EXPECT_EQ(Ch(4).BendRange, 256);
  Msg(0xB4, 99, 1);
  Msg(0xB4, 6, 24);
  EXPECT_EQ(Ch(4).BendRange, 256);
  Msg(0xB4, 98, 1);
  Msg(0xB4, 38, 5);
  EXPECT_EQ(Ch(4).BendRange, 256);
}

class MidiFresh : public EngineFixture {};

TEST_F(MidiFresh, DataBeforeAnyStatusIsIllegal) {
  BankBuilder b;
  b.AddWave({}, {1});
  b.AddInstrument(PlainInstrument(0));
  LoadAndStart(b);
  EXPECT_EQ(engine.SynthShortMsg(0x0040), SYNTH_FAILED);
  EXPECT_EQ(engine.SynthShortMsg(0xF8), SYNTH_OK);
  EXPECT_EQ(engine.SynthShortMsg(0x0040), SYNTH_FAILED);  // F8 set no running status
  Stream({0x3C, 0x40});  // skipped: no status yet
  EXPECT_EQ(engine.pool().InUse, 0);
}

TEST_F(Midi, RunningStatusOfShortMessages) {
  Msg(0xB5, 7, 127);
  EXPECT_EQ(Msg(0xF8), SYNTH_OK);
  EXPECT_EQ(Msg(0xFF, 1, 2), SYNTH_OK);  // system messages keep the running status
  EXPECT_EQ(engine.SynthShortMsg(0x0007), SYNTH_OK);  // controller 7 value 0
  EXPECT_EQ(Ch(5).Volume, 0);
}

TEST_F(Midi, PackedDataBytesAreSevenBits) {
  Msg(0x90, 0x80 | 60, 0x80 | 100);  // key 60, velocity 100
  EXPECT_EQ(engine.pool().FindVoice(0, 60), 31);
  EXPECT_EQ(Voice(31).PeakLevel, 2 * 100 * 100 * 100);
  Msg(0xC0, 0x81);
  EXPECT_EQ(Ch(0).Program, 1);
}

TEST_F(Midi, StreamRunningStatusAndCutMessages) {
  Stream({0x90, 0x3C, 0x40, 0x3E, 0x40});
  EXPECT_EQ(engine.pool().InUse, 2);
  EXPECT_GE(engine.pool().FindVoice(0, 0x3E), 0);
  Stream({0x91, 0x3C});  // key pending at the end: dropped
  EXPECT_EQ(engine.pool().InUse, 2);
  Stream({0x40, 0x50});  // running status 0x91: key 0x40, velocity 0x50
  EXPECT_GE(engine.pool().FindVoice(1, 0x40), 0);
  EXPECT_EQ(engine.pool().FindVoice(1, 0x3C), -1);
  EXPECT_EQ(Voice(engine.pool().FindVoice(1, 0x40)).PeakLevel, 2 * 100 * 0x50 * 0x50);
  Stream({0xC1, 0x05, 0x06});  // program change takes one byte; the next is running status
  EXPECT_EQ(Ch(1).Program, 6);
}

TEST_F(Midi, StreamStatusWhereDataWasExpectedBeginsANewMessage) {
  // Note-on cut by a controller: the note is dropped and the controller performed.
  Stream({0x92, 0x3C, 0xB2, 0x07, 0x7F});
  EXPECT_EQ(engine.pool().InUse, 0);
  EXPECT_EQ(Ch(2).Volume, 255);
  Stream({0x92, 0xB3, 0x07, 0x00});
  EXPECT_EQ(Ch(3).Volume, 0);
  // Real-time bytes between data bytes are skipped.
  Stream({0x94, 0xF8, 0x3C, 0xFE, 0x40});
  EXPECT_GE(engine.pool().FindVoice(4, 0x3C), 0);
  EXPECT_EQ(Voice(engine.pool().FindVoice(4, 0x3C)).PeakLevel, 2 * 100 * 0x40 * 0x40);
}

TEST_F(Midi, SystemExclusive) {
  Msg(0xB0, 7, 127);
  Msg(0xB9, 7, 127);
  Msg(0xB9, 11, 0);
  Msg(0xC3, 12);
  Msg(0x90, 60, 100);
  Render(64);
  // Another device id: nothing; the data bytes inside the message are skipped.
  Stream({0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7});
  EXPECT_EQ(Ch(0).Volume, 255);
  EXPECT_EQ(engine.pool().InUse, 1);
  Stream({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  EXPECT_EQ(Ch(0).Volume, 158);
  EXPECT_EQ(Ch(3).Program, 0);
  EXPECT_EQ(Ch(9).Volume, 158);
  EXPECT_EQ(Ch(9).Expression, 0);  // channel 9 gets the volume only
  EXPECT_EQ(engine.pool().InUse, 0);
  EXPECT_EQ(Voice(31).EnvState, ENV_FAST_RELEASE);
  // A System Exclusive message spanning calls; a status byte inside it ends it.
  Stream({0xF0, 0x41, 0x10});
  Stream({0x42, 0x12, 0x90, 0x3C, 0x40});
  EXPECT_GE(engine.pool().FindVoice(0, 0x3C), 0);
}

TEST_F(Midi, AllNotesOffSilencesAndResetControllersKeepsPedalVoices) {
  Msg(0x90, 60, 100);
  Msg(0x90, 62, 100);
  Msg(0x91, 60, 100);
  Msg(0xB0, 123, 0);
  EXPECT_EQ(Sounding(), 1);
  EXPECT_EQ(engine.pool().InUse, 3);  // entries kept
  Msg(0xB1, 64, 127);
  Msg(0x81, 60, 0);
  Msg(0xB1, 121, 0);
  EXPECT_EQ(Ch(1).Sustain, 0);
  EXPECT_TRUE(engine.pool().IsReleased(29));
  EXPECT_EQ(Voice(29).EnvState, ENV_START);
}

}  // namespace
}  // namespace vtone::test
