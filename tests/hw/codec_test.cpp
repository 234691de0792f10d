// The codec model through its ports, as the driver's register layers reach it: INIT, MCE and
// calibration inside the driver's poll counts, the fault switches, playback and capture through
// the 8237 at the codec's rate, block interrupts, the status acknowledge and the DAC capture.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hw/codec.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "tests/support/bare_pc.h"

namespace {

constexpr uint16_t kBase = 0x530;
constexpr uint32_t kRing = 0x100000;  // physical
constexpr uint8_t kAutoInitRead = 0x18;
constexpr uint8_t kAutoInitWrite = 0x14;

struct CodecRig : rig::BarePc {
  hw::Codec codec{plat.bus, plat.clock, kBase};
  uint8_t flags = 0;  // MCE and TRD as the caller keeps them

  explicit CodecRig(int playback = 1, int capture = 0) {
    BiosDma();
    codec.ConnectIrq(&pic, 5);
    codec.ConnectDma(&dma, playback, capture);
    plat.clock.Advance(hw::codec::kInitUs);
  }
  void Index(uint8_t i) { Out(kBase + 4, uint8_t(flags | i)); }
  void Write(uint8_t i, uint8_t v) { Index(i), Out(kBase + 5, v); }
  uint8_t Read(uint8_t i) { return Index(i), In(kBase + 5); }
  void MceOn() { flags |= 0x40, Out(kBase + 4, flags); }
  void MceOff() { flags &= uint8_t(~0x40), Out(kBase + 4, flags); }
  void SetFormat(uint8_t i8) { MceOn(), Write(8, i8), MceOff(); }
  void Mode2() { Write(12, 0x40); }
  // Count, then playback enable; returns the time the codec starts counting frames from.
  uint64_t StartPlayback(uint32_t frames) {
    Write(15, uint8_t(frames - 1)), Write(14, uint8_t((frames - 1) >> 8));
    const uint8_t i9 = Read(9);
    Write(9, uint8_t(i9 | 1));
    return plat.clock.now_us();
  }
  void Ack() { Out(kBase + 6, 0); }
  // As the driver's second layer reads I11: ready wait, index, data.
  uint8_t PollI11() {
    for (int i = 0; i < 545 && (In(kBase + 4) & 0x80); ++i) {
    }
    return Read(11);
  }
};

// Frames of a clock-select code that have come due `us` after the start.
uint64_t FramesIn(uint8_t clock, uint64_t us) {
  const uint64_t xtal = hw::codec::kCrystalHz[clock & 1], div = hw::codec::kDivider[clock >> 1];
  return us * xtal / (div * 1000000);
}
uint64_t UsFor(uint8_t clock, uint64_t frames) {
  const uint64_t xtal = hw::codec::kCrystalHz[clock & 1], div = hw::codec::kDivider[clock >> 1];
  return (frames * div * 1000000 + xtal - 1) / xtal;
}

TEST(Codec, RatesOfTheClockSelectCodes) {
  const std::pair<uint8_t, uint32_t> rates[] = {{0x00, 8000},  {0x0E, 9600},  {0x02, 16000}, {0x04, 27429},
                                                {0x06, 32000}, {0x0C, 48000}, {0x01, 5513},  {0x0F, 6615},
                                                {0x03, 11025}, {0x05, 18900}, {0x07, 22050}, {0x0D, 33075},
                                                {0x09, 37800}, {0x0B, 44100}};
  for (auto [code, hz] : rates) EXPECT_EQ(hw::codec::RateOf(code), hz) << int(code);
}

TEST(Codec, InitReadsSetAfterPowerOnThenClears) {
  rig::BarePc pc;
  hw::Codec codec(pc.plat.bus, pc.plat.clock, kBase);
  EXPECT_EQ(pc.In(kBase + 4), 0x80);
  pc.Out(kBase + 4, 0x0C);
  pc.Out(kBase + 5, 0x00);  // ignored while initializing
  int reads = 1;
  while ((pc.In(kBase + 4) & 0x80) && reads < 65537) ++reads;
  EXPECT_LT(reads, 545);  // inside even the second layer's wait
  pc.Out(kBase + 4, 0x0C);
  EXPECT_EQ(pc.In(kBase + 5), 0x8A);  // I12 as it powered on: mode 1
}

TEST(Codec, StuckInitDefeatsBothReadyWaits) {
  CodecRig r;
  r.codec.faults().init_stuck = true;
  int reads = 0;
  while ((r.In(kBase + 4) & 0x80) && reads < 65537) ++reads;
  EXPECT_EQ(reads, 65537);
  r.Out(kBase + 4, 0x06), r.Out(kBase + 5, 0x3F);
  r.codec.faults().init_stuck = false;
  EXPECT_EQ(r.Read(6), 0x00);  // the data write never landed
}

TEST(Codec, AbsentCodecFloatsAndNeverInterrupts) {
  CodecRig r;
  r.codec.faults().absent = true;
  for (uint16_t p = 0; p < 8; ++p) EXPECT_EQ(r.In(uint16_t(kBase + p)), 0xFF);
  r.DmaProgram(1, kRing, 64, kAutoInitRead);
  r.StartPlayback(4);
  r.plat.clock.Advance(10000);
  EXPECT_FALSE(r.codec.irq_out());
  EXPECT_EQ(r.codec.frames_played(), 0u);
}

TEST(Codec, FormatRegisterChangesOnlyWithMce) {
  CodecRig r;
  r.Write(8, 0x5B);
  EXPECT_EQ(r.Read(8), 0x00);
  r.SetFormat(0x5B);
  EXPECT_EQ(r.Read(8), 0x5B);
  r.Write(9, 0x0D);  // without MCE only the enables change
  EXPECT_EQ(r.Read(9), 0x01);
  EXPECT_EQ(r.In(kBase + 4) & 0x60, 0x00);
  r.flags = 0x20, r.Index(0);
  EXPECT_EQ(r.In(kBase + 4), 0x20);  // TRD reads back
}

// The second layer's calibration wait: reads of I11 until ACI rises (182 at most), then until
// it falls (3,872 at most). Returns the two counts, 0 for a wait that ran out.
std::pair<int, int> WaitCalibration(CodecRig& r) {
  int rise = 0, fall = 0;
  for (int i = 1; i <= 182; ++i)
    if (r.PollI11() & 0x20) {
      rise = i;
      break;
    }
  if (!rise) return {0, 0};
  for (int i = 1; i <= 3872; ++i)
    if (!(r.PollI11() & 0x20)) {
      fall = i;
      break;
    }
  return {rise, fall};
}

TEST(Codec, CalibrationRunsInsideThePollCountsWhenMceClearsWithAcal) {
  CodecRig r;
  r.MceOn();
  r.Write(9, uint8_t(r.Read(9) | 0x08));
  r.MceOff();
  const auto [rise, fall] = WaitCalibration(r);
  EXPECT_GT(rise, 1);  // not at once: ACI rises after the mode change
  EXPECT_LT(rise, 182);
  EXPECT_GT(fall, 0);
  EXPECT_LT(fall, 3872);
  // Without ACAL nothing starts.
  r.MceOn();
  r.Write(9, 0x00);
  r.MceOff();
  EXPECT_EQ(WaitCalibration(r).first, 0);
}

TEST(Codec, CalibrationThatNeverEndsKeepsAciUp) {
  CodecRig r;
  r.codec.faults().calibration_never_ends = true;
  r.MceOn();
  r.Write(9, 0x08);
  r.MceOff();
  const auto [rise, fall] = WaitCalibration(r);
  EXPECT_GT(rise, 0);
  EXPECT_EQ(fall, 0);
}

struct RateCase {
  uint8_t i8;
  int channel;
  uint32_t block;
};

TEST(Codec, PlaybackPullsAtTheRateAndInterruptsOncePerBlock) {
  const RateCase cases[] = {{0x57, 1, 112}, {0x5B, 1, 216}, {0x00, 3, 48}, {0x1C, 1, 232}, {0x41, 5, 32},
                            {0x57, 6, 112}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "I8 " << int(c.i8) << " channel " << c.channel);
    CodecRig r(c.channel, 0);
    const uint32_t frame_bytes = ((c.i8 & 0x40) ? 2 : 1) * ((c.i8 & 0x10) ? 2 : 1);
    const uint32_t ring_units = 4 * c.block * frame_bytes;  // a DMA unit per data byte
    r.DmaProgram(c.channel, kRing, ring_units, kAutoInitRead);
    r.SetFormat(c.i8);
    const uint64_t t0 = r.StartPlayback(c.block);
    // Step from event to event, acknowledging each interrupt as a driver would (1 us each).
    int irqs = 0;
    const uint64_t end = t0 + 100000;
    while (r.plat.clock.next_event_us() <= end) {
      r.plat.clock.AdvanceTo(r.plat.clock.next_event_us());
      if (r.codec.irq_out()) ++irqs, r.Ack();
    }
    r.plat.clock.AdvanceTo(end);
    r.codec.CatchUp();
    const uint64_t frames = FramesIn(c.i8 & 0x0F, 100000);
    EXPECT_EQ(r.codec.frames_played(), frames);
    EXPECT_EQ(irqs, int(frames / c.block));
    const uint32_t unit = c.channel >= 4 ? 2 : 1;
    EXPECT_EQ(r.dma.NextPhysical(c.channel), kRing + (frames * frame_bytes % ring_units) * unit);
    EXPECT_EQ(r.codec.dac_rate(), hw::codec::RateOf(c.i8 & 0x0F));
  }
}

TEST(Codec, BlockInterruptComesAfterTheLastByteNeverBefore) {
  for (int channel : {1, 5}) {
    SCOPED_TRACE(channel);
    CodecRig r(channel, 0);
    r.DmaProgram(channel, kRing, 4 * 112 * 4, kAutoInitRead);
    r.SetFormat(0x57);
    const uint64_t t0 = r.StartPlayback(112);
    const uint64_t last = t0 + UsFor(0x07, 112);  // 5080 us: when the 112th frame is due
    const uint32_t unit = channel >= 4 ? 2 : 1;
    r.plat.clock.AdvanceTo(last - 1);
    r.codec.CatchUp();
    EXPECT_EQ(r.codec.frames_played(), 111u);
    EXPECT_EQ(r.dma.NextPhysical(channel), kRing + 111 * 4 * unit);
    EXPECT_FALSE(r.codec.irq_out());
    EXPECT_EQ(r.pic.irr(0) & 0x20, 0);
    r.plat.clock.AdvanceTo(last);  // the block-end event
    EXPECT_EQ(r.codec.frames_played(), 112u);
    EXPECT_EQ(r.dma.NextPhysical(channel), kRing + 112 * 4 * unit);
    EXPECT_TRUE(r.codec.irq_out());
  }
}

TEST(Codec, StatusWriteAcknowledgesEverySource) {
  CodecRig r;
  r.Mode2();
  r.DmaProgram(1, kRing, 4096, kAutoInitRead);
  r.DmaProgram(0, kRing + 0x10000, 4096, kAutoInitWrite);
  r.Write(31, 7), r.Write(30, 0);  // capture every 8 frames
  r.SetFormat(0x0B);
  r.Write(9, 0x02);
  r.StartPlayback(8);
  r.plat.clock.Advance(UsFor(0x0B, 8) + 20);  // both blocks, capture having started first
  EXPECT_EQ(r.In(kBase + 6) & 0x01, 0x01);
  EXPECT_EQ(r.Read(24), 0x50);  // playback and capture
  r.Out(kBase + 6, 0x10);  // the value written does not matter
  EXPECT_EQ(r.In(kBase + 6) & 0x01, 0x00);
  EXPECT_EQ(r.Read(24), 0x00);
  EXPECT_FALSE(r.codec.irq_out());
}

TEST(Codec, WritingZeroToAnI24BitClearsThatSourceAlone) {
  CodecRig r;
  r.Mode2();
  r.DmaProgram(1, kRing, 4096, kAutoInitRead);
  r.DmaProgram(0, kRing + 0x10000, 4096, kAutoInitWrite);
  r.Write(31, 7), r.Write(30, 0);
  r.SetFormat(0x0B);
  r.Write(9, 0x02);
  r.StartPlayback(8);
  r.plat.clock.Advance(UsFor(0x0B, 8) + 20);  // both blocks, capture having started first
  r.Write(24, 0x40);
  EXPECT_EQ(r.Read(24), 0x40);
  EXPECT_TRUE(r.codec.irq_out());
}

TEST(Codec, InterruptPinFollowsIen) {
  CodecRig r;
  r.DmaProgram(1, kRing, 4096, kAutoInitRead);
  r.Write(10, 0x00);
  r.StartPlayback(4);
  r.plat.clock.Advance(UsFor(0x00, 4) + 1);
  EXPECT_EQ(r.In(kBase + 6) & 1, 1);
  EXPECT_FALSE(r.codec.irq_out());
  r.Write(10, 0x02);
  EXPECT_TRUE(r.codec.irq_out());
}

TEST(Codec, TrdHoldsTheDmaWhileAnInterruptIsPending) {
  CodecRig r;
  r.DmaProgram(1, kRing, 4096, kAutoInitRead);
  r.flags = 0x20;
  const uint64_t t0 = r.StartPlayback(4);
  r.plat.clock.AdvanceTo(t0 + UsFor(0x00, 10));
  r.codec.CatchUp();
  EXPECT_EQ(r.codec.frames_played(), 10u);
  EXPECT_EQ(r.dma.NextPhysical(1), kRing + 4);  // only the first block was fetched
  EXPECT_EQ(r.Read(11) & 0x40, 0x40);           // underrun
  EXPECT_EQ(r.In(kBase + 6) & 0x10, 0x10);
  r.Ack();
  EXPECT_EQ(r.Read(11) & 0x40, 0x00);
}

TEST(Codec, TimerInterruptsEveryPeriod) {
  CodecRig r;
  r.Mode2();
  r.Write(20, 100), r.Write(21, 0);  // 1000 us
  r.Write(16, 0x40);
  const uint64_t t0 = r.plat.clock.now_us();
  r.plat.clock.AdvanceTo(t0 + 999);
  EXPECT_FALSE(r.codec.irq_out());
  r.plat.clock.AdvanceTo(t0 + 1001);
  EXPECT_TRUE(r.codec.irq_out());
  EXPECT_EQ(r.Read(24), 0x20);
}

// The DAC output a format makes of given bytes, worked out by hand.
struct PcmCase {
  uint8_t i8;
  std::vector<uint8_t> bytes;     // data bytes in memory order
  std::vector<int16_t> expected;  // left, right per frame
};

TEST(Codec, DacCaptureConvertsEachFormat) {
  const PcmCase cases[] = {
      {0x0B, {0x80, 0xFF, 0x00, 0x81}, {0, 0, 0x7F00, 0x7F00, -32768, -32768, 0x0100, 0x0100}},
      {0x1B, {0x80, 0xFF, 0x00, 0x81}, {0, 0x7F00, -32768, 0x0100}},
      {0x4B, {0x34, 0x12, 0x00, 0x80}, {0x1234, 0x1234, -32768, -32768}},
      {0x5B, {0x34, 0x12, 0xFF, 0xFF}, {0x1234, -1}},
  };
  for (int channel : {1, 5}) {
    for (const PcmCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "I8 " << int(c.i8) << " channel " << channel);
      CodecRig r(channel, 0);
      const uint32_t unit = channel >= 4 ? 2 : 1;
      for (size_t i = 0; i < c.bytes.size(); ++i) {
        r.plat.memory.WritePhys8(uint32_t(kRing + i * unit), c.bytes[i]);
        if (unit == 2) r.plat.memory.WritePhys8(uint32_t(kRing + i * unit + 1), 0xEE);  // ignored half
      }
      r.DmaProgram(channel, kRing, uint32_t(c.bytes.size()), kAutoInitRead);
      r.SetFormat(c.i8);
      const size_t frames = c.expected.size() / 2;
      const uint64_t t0 = r.StartPlayback(uint32_t(frames));
      r.plat.clock.AdvanceTo(t0 + UsFor(0x0B, frames));
      r.codec.CatchUp();
      ASSERT_EQ(r.codec.dac_frames(), frames);
      EXPECT_EQ(r.codec.dac_samples(), c.expected);
      EXPECT_EQ(r.codec.dac_rates().size(), 1u);
      EXPECT_EQ(r.codec.dac_rate(), 44100u);
    }
  }
}

TEST(Codec, DacAttenuationAndMute) {
  CodecRig r;
  r.plat.memory.WritePhys8(kRing, 0x00);  // full negative scale, 8-bit mono
  r.DmaProgram(1, kRing, 1, kAutoInitRead);
  r.Write(6, 0x04);  // left -6 dB
  r.Write(7, 0x80);  // right muted
  const uint64_t t0 = r.StartPlayback(1);
  r.plat.clock.AdvanceTo(t0 + UsFor(0x00, 1));
  r.codec.CatchUp();
  ASSERT_EQ(r.codec.dac_frames(), 1u);
  EXPECT_NEAR(r.codec.dac_samples()[0], -32768 / 1.9953, 2);
  EXPECT_EQ(r.codec.dac_samples()[1], 0);
}

TEST(Codec, CaptureWritesTheAdcInputIntoItsChannel) {
  CodecRig r(1, 0);
  r.Mode2();
  r.codec.SetAdcInput({0x1234, -2, 0x7FFF, 0});
  r.MceOn(), r.Write(28, 0x50), r.Write(8, 0x0B), r.MceOff();  // 16-bit stereo
  r.DmaProgram(0, kRing, 8, 0x44);  // single cycle, device to memory
  r.Write(31, 1), r.Write(30, 0);
  r.Write(9, 0x02);
  const uint64_t t0 = r.plat.clock.now_us();
  r.plat.clock.AdvanceTo(t0 + UsFor(0x0B, 2) + 1);
  const std::vector<uint8_t> want = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x00};
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(r.plat.memory.ReadPhys8(uint32_t(kRing + i)), want[i]) << i;
  EXPECT_EQ(r.Read(24), 0x40);
  r.plat.clock.Advance(UsFor(0x0B, 2));
  EXPECT_EQ(r.Read(11) & 0x80, 0x80);  // the channel masked itself: overrun
}

TEST(Codec, RandomTrafficThenResetReadsAsAtPowerOnAndMovesNothing) {
  CodecRig r;
  r.DmaProgram(1, kRing, 4096, kAutoInitRead);
  std::mt19937 rng(4231);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = uint16_t(kBase + rng() % 8);
    if (rng() % 3) {
      r.Out(port, uint8_t(rng()));
    } else {
      r.In(port);
    }
    if (rng() % 50 == 0) r.plat.clock.Advance(rng() % 20000);
  }
  // Whatever the traffic left, the reset also has a running timer and its interrupt to clear.
  r.Write(12, 0x40), r.Write(20, 0x01), r.Write(21, 0x00), r.Write(16, uint8_t(r.Read(16) | 0x40));
  r.plat.clock.Advance(100);
  ASSERT_EQ(r.codec.irq_status() & 0x20, 0x20);

  r.codec.PowerOnReset();
  EXPECT_FALSE(r.codec.irq_out());
  EXPECT_EQ(r.In(kBase + 4), 0x80);  // INIT again
  r.plat.clock.Advance(hw::codec::kInitUs);
  // What the header promises: outputs unmuted at 0 dB, IEN set, mode 1, 8 kHz 8-bit mono,
  // both engines off, nothing pending.
  EXPECT_EQ(r.In(kBase + 4), 0x00);
  EXPECT_EQ(r.In(kBase + 6), 0x00);
  EXPECT_EQ(r.Read(6), 0x00);
  EXPECT_EQ(r.Read(7), 0x00);
  EXPECT_EQ(r.Read(8), 0x00);
  EXPECT_EQ(r.Read(9), 0x00);
  EXPECT_EQ(r.Read(10) & 0x02, 0x02);
  EXPECT_EQ(r.Read(11), 0x00);
  EXPECT_EQ(r.Read(12), 0x8A);
  // Every register as a codec that never saw the traffic reads it, mode 1 and then mode 2.
  CodecRig fresh;
  for (uint16_t p = 0; p < 4; ++p) EXPECT_EQ(r.In(uint16_t(kBase + p)), fresh.In(uint16_t(kBase + p))) << p;
  for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(r.Read(i), fresh.Read(i)) << "mode 1, I" << int(i);
  r.Mode2(), fresh.Mode2();
  for (uint8_t i = 0; i < 32; ++i) EXPECT_EQ(r.Read(i), fresh.Read(i)) << "mode 2, I" << int(i);
  const uint64_t played = r.codec.frames_played(), captured = r.codec.frames_captured();
  r.plat.clock.Advance(100000);
  EXPECT_EQ(r.codec.frames_played(), played);
  EXPECT_EQ(r.codec.frames_captured(), captured);
  EXPECT_FALSE(r.codec.irq_out());
  EXPECT_EQ(r.In(kBase + 6), 0x00);
}

}  // namespace
