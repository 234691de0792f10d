// The chip's power controls as the power sequences reach them through the control ports:
// register 1's power bits and the partial power-down register 0x12 stop the codec's DAC, the FM
// synthesizer and the Sound Blaster DSP, and the output levels that the sequences mute and
// write back (codec I4-I7, Sound Blaster master 0x22) keep what they are given.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hw/chip_routing.h"
#include "hw/codec.h"
#include "hw/control_block.h"
#include "hw/fm_chip.h"
#include "hw/sb_dsp.h"
#include "hw/sb_mixer.h"
#include "platform/memory.h"
#include "tests/support/bare_pc.h"

namespace {

constexpr uint16_t kControlBase = 0x370;
constexpr uint16_t kCodecBase = 0x530;
constexpr uint16_t kFmBase = 0x388;
constexpr uint16_t kSbBase = 0x220;
constexpr int kCodecChannel = 1, kSbChannel = 3;
constexpr uint32_t kCodecRing = 0x100000, kSbRing = 0x110000;  // physical
constexpr uint32_t kRingBytes = 64;
constexpr uint8_t kAutoInitRead = 0x58;
constexpr uint8_t kSingleRead = 0x48;
constexpr uint64_t kFrameUs = 125;  // the codec's power-on rate: 8 kHz
constexpr uint8_t kTc = 156;        // 100 us a Sound Blaster byte
constexpr uint64_t kSbPeriod = 100;

uint8_t RingByte(uint32_t i) { return uint8_t(0x10 + (i % kRingBytes)); }  // never the midpoint
int16_t Sample(uint8_t b) { return int16_t((b ^ 0x80) << 8); }

struct PowerRig : rig::BarePc {
  // The control block first: the functions that watch its power go before it.
  hw::ControlBlock control{plat.bus, kControlBase};
  hw::ChipRouting routing{&pic};
  hw::Codec codec{plat.bus, plat.clock, kCodecBase};
  hw::FmChip fm{plat.bus, plat.clock, kFmBase, 0};
  hw::SbDsp dsp{plat.bus, plat.clock, kSbBase};
  hw::SbMixer mixer{plat.bus, kSbBase};

  PowerRig() {
    BiosDma();
    codec.ConnectDma(&dma, kCodecChannel, kCodecChannel);
    codec.ConnectPower(&control);
    fm.ConnectPower(&control);
    dsp.ConnectDma(&dma, kSbChannel);
    dsp.ConnectControl(&control);
    routing.RouteByControl(&control, 5, 7);
    dsp.ConnectIrq(&routing.output(hw::ChipRouting::Function::SoundBlaster));
    dsp.RouteDma(&routing.sb_dma());
    Ctl(hw::ctl::kDmaConfig, 0x40);  // the Sound Blaster's requests routed
    plat.clock.Advance(hw::codec::kInitUs);
    for (uint32_t i = 0; i < kRingBytes; ++i) {
      plat.memory.WritePhys8(kCodecRing + i, RingByte(i));
      plat.memory.WritePhys8(kSbRing + i, RingByte(i));
    }
  }
  // As CtlWrite: index, then value.
  void Ctl(uint8_t index, uint8_t value) { Out(kControlBase, index), Out(kControlBase + 1, value); }
  void CodecWrite(uint8_t index, uint8_t value) { Out(kCodecBase + 4, index), Out(kCodecBase + 5, value); }
  uint8_t CodecRead(uint8_t index) { return Out(kCodecBase + 4, index), In(kCodecBase + 5); }
  void MixerWrite(uint8_t index, uint8_t value) { Out(kSbBase + 4, index), Out(kSbBase + 5, value); }
  uint8_t MixerRead(uint8_t index) { return Out(kSbBase + 4, index), In(kSbBase + 5); }
  void FmWrite(uint8_t reg, uint8_t value) { Out(kFmBase, reg), Out(kFmBase + 1, value); }
  void DspWrite(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      int polls = 0;
      while ((In(kSbBase + 0xC) & 0x80) && polls < 1000) ++polls;
      ASSERT_LT(polls, 1000);
      Out(kSbBase + 0xC, b);
    }
  }
  int ResetDsp() {
    Out(kSbBase + 6, 1);
    plat.clock.Advance(2000);
    Out(kSbBase + 6, 0);
    for (int i = 0; i < 1000; ++i)
      if (In(kSbBase + 0xE) & 0x80) return In(kSbBase + 0xA);
    return -1;
  }
  // Codec playback from its 64-byte ring, 8-bit mono, with a long block.
  void StartCodec() {
    DmaProgram(kCodecChannel, kCodecRing, kRingBytes, kAutoInitRead);
    CodecWrite(hw::codec::kPlaybackLower, 0xFF), CodecWrite(hw::codec::kPlaybackUpper, 0x0F);
    CodecWrite(hw::codec::kInterface, hw::codec::kPlaybackEnable);
  }
  // Sound Blaster auto-init output from its ring, speaker on.
  void StartDspAutoInit() {
    ASSERT_EQ(ResetDsp(), 0xAA);
    DmaProgram(kSbChannel, kSbRing, kRingBytes, kAutoInitRead);
    DspWrite({0xD1, 0x40, kTc, 0x48, uint8_t(kRingBytes - 1), 0, 0x1C});
  }
  void SyncAll() { In(kCodecBase + 6), In(kSbBase + 0xC); }
};

// What each power write switches off, seen in the block's answer and in the functions' outputs.
struct PowerCase {
  const char* name;
  uint8_t index;
  uint8_t value;
  bool dac, fm, sb;  // still powered
};

TEST(ChipPower, EachPowerBitStopsItsFunctions) {
  using hw::ctl::kPartialPower0, hw::ctl::kPartialPower1, hw::ctl::kPower;
  const PowerCase cases[] = {
      {"level 1", kPower, 0x04, false, false, false},
      {"level 2", kPower, 0x05, false, false, false},
      {"level 3", kPower, 0x03, false, false, false},
      {"analog off", kPower, 0x01, false, false, false},
      {"clocks off", kPower, 0x02, false, false, false},
      {"restart strobe only", kPower, 0x40, true, true, true},
      {"other bits of register 1", kPower, 0xF8, true, true, true},
      {"partial DAC", kPartialPower0, 0x02, false, true, true},
      {"partial FM", kPartialPower0, 0x04, true, false, true},
      {"partial Sound Blaster", kPartialPower0, 0x08, true, true, false},
      {"partial level 1", kPartialPower0, 0x6E, false, false, false},
      {"partial synthesizer", kPartialPower0, 0x4E, false, false, false},
      {"other bits of 0x12", kPartialPower0, 0xF1, true, true, true},
      {"register 0x13", kPartialPower1, 0xFF, true, true, true},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    PowerRig r;
    r.StartCodec();
    r.StartDspAutoInit();
    r.FmWrite(0xB0, 0x31);
    r.plat.clock.Advance(20 * kFrameUs);
    r.SyncAll();
    const size_t frames_before = r.codec.dac_frames();
    const uint64_t sb_before = r.dsp.bytes_played();
    ASSERT_GT(frames_before, 0u);
    ASSERT_GT(sb_before, 0u);

    r.Ctl(c.index, c.value);
    EXPECT_EQ(r.control.reg(c.index), c.value);
    EXPECT_EQ(r.control.Powered(hw::PowerBlock::Dac), c.dac);
    EXPECT_EQ(r.control.Powered(hw::PowerBlock::Fm), c.fm);
    EXPECT_EQ(r.control.Powered(hw::PowerBlock::SbDsp), c.sb);
    const size_t frames_at = r.codec.dac_frames();
    r.plat.clock.Advance(40 * kFrameUs);
    r.SyncAll();

    ASSERT_GT(r.codec.dac_frames(), frames_at + 30);  // the playback engine runs either way
    bool any_sound = false;
    for (size_t i = 2 * frames_at; i < r.codec.dac_samples().size(); ++i) any_sound |= r.codec.dac_samples()[i] != 0;
    EXPECT_EQ(any_sound, c.dac);
    EXPECT_EQ(r.fm.SoundingChannels(), c.fm ? 1 : 0);
    EXPECT_EQ(r.dsp.bytes_played() > sb_before + 10, c.sb);
  }
}

// The DAC holds silence from the write that powers it down to the one that powers it up; the
// DMA and the block counter go on, so the frames after it are the ring's bytes at their places.
TEST(ChipPower, CodecDacSilentOnlyWhilePoweredDown) {
  const std::pair<uint8_t, uint8_t> downs[] = {{hw::ctl::kPower, 0x04},
                                               {hw::ctl::kPower, 0x03},
                                               {hw::ctl::kPartialPower0, hw::kPartialDac}};
  for (auto [index, value] : downs) {
    SCOPED_TRACE(testing::Message() << "register " << int(index) << " := " << int(value));
    PowerRig r;
    r.StartCodec();
    r.plat.clock.Advance(100 * kFrameUs);
    r.Ctl(index, value);
    const size_t down_at = r.codec.dac_frames();
    r.plat.clock.Advance(100 * kFrameUs);
    r.Ctl(index, 0);
    const size_t up_at = r.codec.dac_frames();
    r.plat.clock.Advance(100 * kFrameUs);
    r.SyncAll();
    ASSERT_GT(down_at, 90u);
    ASSERT_GT(up_at, down_at + 90);
    ASSERT_GT(r.codec.dac_frames(), up_at + 90);
    EXPECT_EQ(r.codec.frames_played(), r.codec.dac_frames());
    const auto& s = r.codec.dac_samples();
    size_t wrong = 0;
    for (size_t f = 0; f < r.codec.dac_frames(); ++f) {
      const bool powered = f < down_at || f >= up_at;
      const int16_t want = powered ? Sample(RingByte(uint32_t(f))) : 0;
      wrong += s[2 * f] != want || s[2 * f + 1] != want;
    }
    EXPECT_EQ(wrong, 0u) << "down at frame " << down_at << ", up at frame " << up_at;
  }
}

// A powered-down DSP still answers commands, but its transfer waits without touching the DMA
// and without interrupting, and a direct-output byte is lost; after power comes back the block
// plays on from where it stopped.
TEST(ChipPower, SoundBlasterOutputWaitsWhilePoweredDown) {
  PowerRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  constexpr uint32_t kBytes = 40;
  r.DmaProgram(kSbChannel, kSbRing, kBytes, kSingleRead);
  r.DspWrite({0xD1, 0x40, kTc, 0x14, uint8_t(kBytes - 1), 0});
  r.plat.clock.Advance(10 * kSbPeriod);
  r.Ctl(hw::ctl::kPartialPower0, hw::kPartialSb);
  const uint64_t played = r.dsp.bytes_played();
  ASSERT_GT(played, 5u);
  ASSERT_LT(played, 15u);
  const uint32_t address = r.dma.NextPhysical(kSbChannel);
  r.plat.clock.Advance(100 * kSbPeriod);
  r.DspWrite({0xE1});
  std::vector<uint8_t> version;
  while (r.In(kSbBase + 0xE) & 0x80) version.push_back(r.In(kSbBase + 0xA));
  EXPECT_EQ(version, (std::vector<uint8_t>{3, 2}));
  r.DspWrite({0x10, 0x99});
  EXPECT_EQ(r.dsp.bytes_played(), played);
  EXPECT_EQ(r.dma.NextPhysical(kSbChannel), address);
  EXPECT_FALSE(r.dsp.irq_pending());

  r.Ctl(hw::ctl::kPartialPower0, 0);
  r.plat.clock.Advance((kBytes + 2) * kSbPeriod);
  r.SyncAll();
  EXPECT_TRUE(r.dsp.irq_pending());
  std::vector<uint8_t> want;
  for (uint32_t i = 0; i < kBytes; ++i) want.push_back(RingByte(i));
  EXPECT_EQ(r.dsp.dac_samples(), want);  // the direct byte never reached the DAC
}

// The FM output stops, but its registers take writes and its timers count while it is down.
TEST(ChipPower, FmKeepsItsRegistersAndTimersWhilePoweredDown) {
  PowerRig r;
  r.FmWrite(0xB0, 0x31);
  ASSERT_EQ(r.fm.SoundingChannels(), 1);
  r.Ctl(hw::ctl::kPower, 0x05);
  EXPECT_FALSE(r.fm.Powered());
  EXPECT_EQ(r.fm.SoundingChannels(), 0);
  r.FmWrite(0xB1, 0x32);
  r.FmWrite(0x02, 0xFF);  // one count of 80 us
  r.FmWrite(0x04, 0x01);
  r.plat.clock.Advance(200);
  EXPECT_EQ(r.In(kFmBase) & 0xC0, 0xC0);
  EXPECT_EQ(r.fm.SoundingChannels(), 0);
  r.Ctl(hw::ctl::kPower, 0x00);
  EXPECT_TRUE(r.fm.Powered());
  EXPECT_EQ(r.fm.SoundingChannels(), 2);
}

// The power-on state leaves every function powered; so does a power cycle after a power-down,
// and a function without a control block is always powered.
TEST(ChipPower, PowerOnLeavesEverythingPowered) {
  PowerRig r;
  for (hw::PowerBlock b : {hw::PowerBlock::Dac, hw::PowerBlock::Fm, hw::PowerBlock::SbDsp})
    EXPECT_TRUE(r.control.Powered(b));
  r.Ctl(hw::ctl::kPower, 0x07);
  r.Ctl(hw::ctl::kPartialPower0, 0xFF);
  r.control.PowerOnReset();
  for (hw::PowerBlock b : {hw::PowerBlock::Dac, hw::PowerBlock::Fm, hw::PowerBlock::SbDsp})
    EXPECT_TRUE(r.control.Powered(b));

  r.Ctl(hw::ctl::kPower, 0x07);
  r.codec.ConnectPower(nullptr);
  r.fm.ConnectPower(nullptr);
  r.FmWrite(0xB0, 0x31);
  EXPECT_EQ(r.fm.SoundingChannels(), 1);
  r.StartCodec();
  r.plat.clock.Advance(10 * kFrameUs);
  r.SyncAll();
  ASSERT_GT(r.codec.dac_frames(), 5u);
  EXPECT_EQ(r.codec.dac_samples()[0], Sample(RingByte(0)));
}

// The output levels the sequences save, mute and write back: each register keeps the value it
// is given, a muted DAC is silent, and the levels written back play as before.
TEST(ChipPower, OutputLevelsSurviveAMuteAndRestore) {
  PowerRig r;
  r.CodecWrite(4, 0x05), r.CodecWrite(5, 0x8A);
  r.CodecWrite(hw::codec::kLeftDac, 0x00), r.CodecWrite(hw::codec::kRightDac, 0x00);
  r.MixerWrite(hw::sb_mixer::kMaster, 0xB5);
  const uint8_t saved[] = {r.CodecRead(4), r.CodecRead(5), r.CodecRead(6), r.CodecRead(7),
                           r.MixerRead(hw::sb_mixer::kMaster)};
  EXPECT_EQ(saved[0], 0x05);
  EXPECT_EQ(saved[1], 0x8A);
  EXPECT_EQ(saved[4], 0xB5);

  r.MixerWrite(hw::sb_mixer::kMaster, 0);
  for (uint8_t i = 4; i <= 7; ++i) r.CodecWrite(i, 0x80);
  r.StartCodec();
  r.plat.clock.Advance(20 * kFrameUs);
  r.SyncAll();
  const size_t muted = r.codec.dac_frames();
  ASSERT_GT(muted, 10u);
  for (size_t i = 0; i < 2 * muted; ++i) ASSERT_EQ(r.codec.dac_samples()[i], 0) << i;

  for (uint8_t i = 4; i <= 7; ++i) r.CodecWrite(i, saved[i - 4]);
  r.MixerWrite(hw::sb_mixer::kMaster, saved[4]);
  const size_t restored = r.codec.dac_frames();
  r.plat.clock.Advance(20 * kFrameUs);
  r.SyncAll();
  for (uint8_t i = 4; i <= 7; ++i) EXPECT_EQ(r.CodecRead(i), saved[i - 4]) << int(i);
  EXPECT_EQ(r.MixerRead(hw::sb_mixer::kMaster), saved[4]);
  ASSERT_GT(r.codec.dac_frames(), restored + 10);
  for (size_t f = restored; f < r.codec.dac_frames(); ++f)
    ASSERT_EQ(r.codec.dac_samples()[2 * f], Sample(RingByte(uint32_t(f)))) << f;
}

// Random power writes among the functions' own traffic neither crash nor hang, and clearing
// the power registers afterwards brings every function back.
TEST(ChipPower, RandomPowerWritesDoNotCrash) {
  PowerRig r;
  r.StartCodec();
  r.StartDspAutoInit();
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const uint8_t index = (rng() & 1) ? hw::ctl::kPower : hw::ctl::kPartialPower0;
    r.Ctl(index, uint8_t(rng()));
    r.plat.clock.Advance(rng() % 300);
    if (rng() % 4 == 0) r.SyncAll();
  }
  r.Ctl(hw::ctl::kPower, 0);
  r.Ctl(hw::ctl::kPartialPower0, 0);
  for (hw::PowerBlock b : {hw::PowerBlock::Dac, hw::PowerBlock::Fm, hw::PowerBlock::SbDsp})
    EXPECT_TRUE(r.control.Powered(b));
  const uint64_t sb = r.dsp.bytes_played();
  r.plat.clock.Advance(20 * kSbPeriod);
  r.SyncAll();
  EXPECT_GT(r.dsp.bytes_played(), sb + 10);
}

}  // namespace
