// The Sound Blaster DSP model through its ports, as the driver or a DOS program reaches it: the
// reset handshake and its timing, the write status, the replies of the command table, 8-bit
// output by DMA at the time-constant rate with an interrupt per block and its acknowledgement,
// the chip's routing of the requests and the interrupt, and the two fault switches.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hw/chip_routing.h"
#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/mpu401.h"
#include "hw/sb_dsp.h"
#include "platform/memory.h"
#include "tests/support/bare_pc.h"

namespace {

constexpr uint16_t kBase = 0x220;
constexpr uint16_t kReset = kBase + 6, kReadData = kBase + 0xA, kWrite = kBase + 0xC, kStatus = kBase + 0xE;
constexpr uint16_t kControlBase = 0x370;
constexpr int kCodecLine = 10, kOtherLine = 5;
constexpr int kChannel = 1;
constexpr uint32_t kRing = 0x100000;  // physical
constexpr uint8_t kSingleRead = 0x48, kAutoInitRead = 0x58;
constexpr uint8_t kTc = 156;  // 100 us a byte: 10000 Hz
constexpr uint64_t kPeriod = 100;

struct DspRig : rig::BarePc {
  hw::ControlBlock control{plat.bus, kControlBase};
  hw::ChipRouting routing{&pic};
  hw::SbDsp dsp{plat.bus, plat.clock, kBase};

  DspRig() {
    BiosDma();
    dsp.ConnectDma(&dma, kChannel);
    dsp.ConnectControl(&control);
    routing.RouteByControl(&control, kCodecLine, kOtherLine);
    dsp.ConnectIrq(&routing.output(hw::ChipRouting::Function::SoundBlaster));
    dsp.RouteDma(&routing.sb_dma());
    Ctl(0x03, 0x21);  // the Sound Blaster on the other line
    Ctl(0x06, 0x40);  // its DMA routed
  }
  void Ctl(uint8_t index, uint8_t value) { Out(kControlBase, index), Out(kControlBase + 1, value); }
  uint8_t CtlIn(uint8_t index) { return Out(kControlBase, index), In(kControlBase + 1); }
  // As the driver's SbDspWrite: poll bit 7 of +0xC, then write; false when it stayed busy.
  bool DspWrite(uint8_t byte) {
    for (int i = 0; i < 1000; ++i) {
      if (!(In(kWrite) & 0x80)) {
        Out(kWrite, byte);
        return true;
      }
    }
    return false;
  }
  void DspWrite(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) ASSERT_TRUE(DspWrite(b)) << int(b);
  }
  // As SbDspReset: 1, 2 ms, 0, then wait for bit 7 of +0xE and read +0xA; -1 when nothing came.
  int ResetDsp() {
    Out(kReset, 1);
    plat.clock.Advance(2000);
    Out(kReset, 0);
    for (int i = 0; i < 1000; ++i)
      if (In(kStatus) & 0x80) return In(kReadData);
    return -1;
  }
  std::vector<uint8_t> Replies() {
    std::vector<uint8_t> got;
    while (In(kStatus) & 0x80) got.push_back(In(kReadData));
    return got;
  }
  std::vector<uint8_t> Fill(uint32_t n, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7);
    for (uint32_t i = 0; i < n; ++i) plat.memory.WritePhys8(kRing + i, bytes[i]);
    return bytes;
  }
  // Speaker on, the time constant, and a single-cycle output of `n` bytes from the ring.
  uint64_t PlaySingle(uint32_t n) {
    DmaProgram(kChannel, kRing, n, kSingleRead);
    DspWrite({0xD1, 0x40, kTc, 0x14, uint8_t(n - 1), uint8_t((n - 1) >> 8)});
    return plat.clock.now_us();
  }
  uint16_t Lines() const { return routing.lines(hw::ChipRouting::Function::SoundBlaster); }
  bool LineHigh(int line) const { return Lines() & (1u << line); }
};

TEST(SbDsp, ResetHandshakeAnswersAaAfterTheRelease) {
  DspRig r;
  r.Out(kReset, 1);
  EXPECT_TRUE(r.dsp.in_reset());
  EXPECT_EQ(r.In(kWrite) & 0x80, 0x80);  // busy while held in reset
  r.plat.clock.Advance(hw::sb_dsp::kResetPulseUs);
  r.Out(kReset, 0);
  const uint64_t released = r.plat.clock.now_us();
  EXPECT_EQ(r.In(kStatus) & 0x80, 0);  // the 0xAA is not there yet
  EXPECT_EQ(r.In(kWrite) & 0x80, 0x80);
  r.plat.clock.AdvanceTo(released + hw::sb_dsp::kResetReplyUs - 3);
  EXPECT_EQ(r.In(kStatus) & 0x80, 0);
  r.plat.clock.AdvanceTo(released + hw::sb_dsp::kResetReplyUs);
  EXPECT_EQ(r.In(kStatus) & 0x80, 0x80);
  EXPECT_EQ(r.In(kWrite) & 0x80, 0);  // ready for commands with the reply
  EXPECT_EQ(r.In(kReadData), 0xAA);
  EXPECT_EQ(r.In(kStatus) & 0x80, 0);
  // The driver's 2 ms handshake finds it well inside its 200 ms.
  EXPECT_EQ(r.ResetDsp(), 0xAA);
}

// A pulse the DSP does not see resets nothing: the speaker stays on and no 0xAA comes.
TEST(SbDsp, ResetPulseShorterThanThreeMicrosecondsIsIgnored) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.DspWrite({0xD1});
  const uint32_t errors = r.dsp.guest_errors();
  r.Out(kReset, 1), r.Out(kReset, 0);  // 1 us apart
  r.plat.clock.Advance(1000);
  EXPECT_EQ(r.In(kStatus) & 0x80, 0);
  EXPECT_TRUE(r.dsp.speaker_on());
  EXPECT_EQ(r.dsp.guest_errors(), errors + 1);
}

// Each byte keeps +0xC busy for a few microseconds; a byte written while busy is lost.
TEST(SbDsp, WriteStatusIsBusyBrieflyAfterEachByteAndABusyWriteIsLost) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.Out(kWrite, 0xE4);
  const uint64_t at = r.plat.clock.now_us();
  EXPECT_EQ(r.In(kWrite) & 0x80, 0x80);
  r.Out(kWrite, 0x11);  // lost: the DSP was busy
  r.plat.clock.AdvanceTo(at + hw::sb_dsp::kWriteBusyUs);
  EXPECT_EQ(r.In(kWrite) & 0x80, 0);
  r.DspWrite({0x22, 0xE8});
  EXPECT_EQ(r.Replies(), std::vector<uint8_t>{0x22});
  EXPECT_EQ(r.dsp.guest_errors(), 1u);
}

struct ReplyCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> replies;
};

TEST(SbDsp, CommandsAnswerInTheReadBuffer) {
  const ReplyCase cases[] = {
      {"version", {0xE1}, {hw::sb_dsp::kVersionMajor, hw::sb_dsp::kVersionMinor}},
      {"test register", {0xE4, 0xA5, 0xE8}, {0xA5}},
      {"invert", {0xE0, 0x5A}, {0xA5}},
      {"speaker on", {0xD1, 0xD8}, {0xFF}},
      {"speaker off", {0xD1, 0xD3, 0xD8}, {0x00}},
      {"speaker after reset", {0xD8}, {0x00}},
      {"direct input reads silence", {0x20}, {0x80}},
      {"0xF8 answers a lone zero", {0xF8, 0xE4, 0x5A, 0xE8}, {0x00, 0x5A}},
      {"two commands queue their replies", {0xE1, 0xE8}, {0x03, 0x02, 0x00}},
      {"commands without replies", {0x40, 0xA5, 0x48, 0x10, 0x00, 0xE2, 0x69, 0xD0, 0xD4, 0xDA}, {}},
      {"ADPCM and 16-bit commands are accepted", {0x74, 0x01, 0x00, 0xB6, 0x10, 0x01, 0x00, 0xC6, 0x00, 0x01, 0x00, 0xE8}, {0x00}},
      {"MIDI commands are accepted", {0x38, 0x90, 0x30, 0x35, 0xE8}, {0x00}},
      {"an unknown byte is dropped", {0x03, 0xE8}, {0x00}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    DspRig r;
    ASSERT_EQ(r.ResetDsp(), 0xAA);
    for (uint8_t b : c.bytes) ASSERT_TRUE(r.DspWrite(b));
    EXPECT_EQ(r.Replies(), c.replies);
    EXPECT_FALSE(r.dsp.irq_pending());
  }
}

// A read of an empty buffer answers the byte read last.
TEST(SbDsp, EmptyReadBufferRepeatsTheLastByte) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  EXPECT_EQ(r.In(kReadData), 0xAA);
  r.DspWrite({0xE4, 0x3C, 0xE8});
  EXPECT_EQ(r.Replies(), std::vector<uint8_t>{0x3C});
  EXPECT_EQ(r.In(kReadData), 0x3C);
}

// The time constant 156 gives 100 us a byte: n bytes have gone out n periods after the command.
TEST(SbDsp, SingleCycleOutputPlaysTheBlockAtTheRateThenInterruptsOnce) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  const auto bytes = r.Fill(64);
  const uint64_t start = r.PlaySingle(64);
  r.plat.clock.AdvanceTo(start + 10 * kPeriod + kPeriod / 2);
  r.In(0x08);  // any access to the 8237 brings the DSP up to now
  EXPECT_EQ(r.dsp.bytes_played(), 10u);
  EXPECT_EQ(r.dma.NextPhysical(kChannel), kRing + 10);
  EXPECT_FALSE(r.dsp.irq_pending());
  r.plat.clock.AdvanceTo(start + 64 * kPeriod - 1);
  EXPECT_FALSE(r.dsp.irq_pending());
  r.plat.clock.AdvanceTo(start + 64 * kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_TRUE(r.LineHigh(kOtherLine));
  EXPECT_FALSE(r.LineHigh(kCodecLine));
  EXPECT_EQ(r.CtlIn(0x05) & 0x08, 0x08);
  EXPECT_EQ(r.CtlIn(0x04) & 0x08, 0);
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
  EXPECT_EQ(r.dsp.dac_samples(), bytes);
  EXPECT_EQ(r.dsp.dac_rates(), (std::vector<hw::SbDsp::RateSegment>{{0, 10000}}));
  // Reading +0xE acknowledges; nothing more plays or interrupts.
  r.In(kStatus);
  EXPECT_FALSE(r.dsp.irq_pending());
  EXPECT_EQ(r.Lines(), 0);
  EXPECT_EQ(r.CtlIn(0x05) & 0x08, 0);
  r.plat.clock.Advance(100 * kPeriod);
  EXPECT_EQ(r.dsp.bytes_played(), 64u);
  EXPECT_FALSE(r.dsp.irq_pending());
}

// The shortest output, one byte from a one-byte 8237 transfer (mode 9: single, memory to
// device, on its own channel), interrupts once its byte period is over.
TEST(SbDsp, OneByteSingleCycleInterruptsAfterOnePeriod) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.Fill(1);
  r.DmaProgram(kChannel, kRing, 1, 0x48);
  r.DspWrite({0x40, kTc, 0x14, 0x00, 0x00});
  const uint64_t start = r.plat.clock.now_us();
  r.plat.clock.AdvanceTo(start + kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.bytes_played(), 1u);
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
  EXPECT_TRUE(r.dma.masked(kChannel));  // its terminal count masked the channel
}

struct RateCase {
  uint8_t tc;
  uint32_t rate;
};

TEST(SbDsp, TimeConstantSetsTheByteRate) {
  const RateCase cases[] = {{156, 10000}, {131, 8000}, {206, 20000}, {0, 3906}, {231, 40000}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(int(c.tc));
    EXPECT_EQ(hw::sb_dsp::RateOf(c.tc), c.rate);
    DspRig r;
    ASSERT_EQ(r.ResetDsp(), 0xAA);
    r.Fill(1000);
    r.DmaProgram(kChannel, kRing, 1000, kSingleRead);
    r.DspWrite({0xD1, 0x40, c.tc, 0x14, 0xE7, 0x03});
    const uint64_t start = r.plat.clock.now_us();
    r.plat.clock.AdvanceTo(start + 20 * hw::sb_dsp::PeriodUs(c.tc));
    r.In(kWrite);  // the DSP catches up at its own port
    EXPECT_EQ(r.dsp.bytes_played(), 20u);
    ASSERT_FALSE(r.dsp.dac_rates().empty());
    EXPECT_EQ(r.dsp.dac_rates().back().rate, c.rate);
  }
}

// Auto-init: one interrupt per 0x48 block, the 8237 wrapping its ring, until 0xDA makes the
// block in progress the last.
TEST(SbDsp, AutoInitInterruptsEveryBlockUntilExitAutoInit) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  constexpr uint32_t kBlock = 32;
  const auto ring = r.Fill(2 * kBlock);
  r.DmaProgram(kChannel, kRing, 2 * kBlock, kAutoInitRead);
  r.DspWrite({0xD1, 0x40, kTc, 0x48, kBlock - 1, 0x00, 0x1C});
  const uint64_t start = r.plat.clock.now_us();
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::AutoInit);
  for (uint32_t block = 1; block <= 5; ++block) {
    r.plat.clock.AdvanceTo(start + block * kBlock * kPeriod - 1);
    EXPECT_FALSE(r.dsp.irq_pending()) << block;
    r.plat.clock.AdvanceTo(start + block * kBlock * kPeriod);
    EXPECT_TRUE(r.dsp.irq_pending()) << block;
    r.In(kStatus);  // acknowledged
  }
  r.DspWrite(0xDA);
  r.plat.clock.AdvanceTo(start + 6 * kBlock * kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
  r.In(kStatus);
  r.plat.clock.Advance(10 * kBlock * kPeriod);
  EXPECT_FALSE(r.dsp.irq_pending());
  ASSERT_EQ(r.dsp.dac_samples().size(), 6 * kBlock);
  for (size_t i = 0; i < r.dsp.dac_samples().size(); ++i)
    ASSERT_EQ(r.dsp.dac_samples()[i], ring[i % ring.size()]) << i;
}

// A single-cycle command during auto-init follows the block in progress, then the output stops.
TEST(SbDsp, SingleCycleGivenDuringAutoInitFollowsTheCurrentBlock) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.Fill(256);
  r.DmaProgram(kChannel, kRing, 256, kAutoInitRead);
  r.DspWrite({0xD1, 0x40, kTc, 0x48, 15, 0x00, 0x1C});
  const uint64_t start = r.plat.clock.now_us();
  r.plat.clock.AdvanceTo(start + 4 * kPeriod);
  r.DspWrite({0x14, 7, 0x00});
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::AutoInit);
  r.plat.clock.AdvanceTo(start + 16 * kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::SingleCycle);
  r.In(kStatus);
  r.plat.clock.AdvanceTo(start + 24 * kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
  EXPECT_EQ(r.dsp.bytes_played(), 24u);
}

TEST(SbDsp, PauseHoldsTheOutputAndContinueResumesIt) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  const auto bytes = r.Fill(40);
  const uint64_t start = r.PlaySingle(40);
  r.plat.clock.AdvanceTo(start + 10 * kPeriod);
  r.DspWrite(0xD0);
  const uint64_t played = r.dsp.bytes_played();
  EXPECT_EQ(played, 10u);
  EXPECT_TRUE(r.dsp.paused());
  r.plat.clock.Advance(100 * kPeriod);
  r.In(kWrite);
  EXPECT_EQ(r.dsp.bytes_played(), played);
  EXPECT_FALSE(r.dsp.irq_pending());
  r.DspWrite(0xD4);
  const uint64_t resumed = r.plat.clock.now_us();
  r.plat.clock.AdvanceTo(resumed + 30 * kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.dac_samples(), bytes);
}

// Silence plays the midpoint for its length, takes nothing from the 8237, and interrupts.
TEST(SbDsp, SilenceInterruptsAfterItsLengthWithoutDma) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.DmaProgram(kChannel, kRing, 100, kSingleRead);
  r.DspWrite({0xD1, 0x40, kTc, 0x80, 19, 0x00});
  const uint64_t start = r.plat.clock.now_us();
  r.plat.clock.AdvanceTo(start + 20 * kPeriod - 1);
  EXPECT_FALSE(r.dsp.irq_pending());
  r.plat.clock.AdvanceTo(start + 20 * kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.dac_samples(), std::vector<uint8_t>(20, 0x80));
  EXPECT_EQ(r.dma.NextPhysical(kChannel), kRing);
}

TEST(SbDsp, ForcedInterruptRisesAtOnceAndTheStatusReadAcknowledgesIt) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.DspWrite(0xF2);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_TRUE(r.LineHigh(kOtherLine));
  r.In(kReadData);  // reading data does not acknowledge
  EXPECT_TRUE(r.dsp.irq_pending());
  r.In(kStatus);
  EXPECT_FALSE(r.LineHigh(kOtherLine));
}

// Control register 3 picks the line and the status register: bit 1 the codec's (register 4),
// bit 5 the other (register 5), neither no line at all.
TEST(SbDsp, InterruptGoesWhereControlRegister3RoutesIt) {
  struct Case {
    uint8_t routing;
    uint16_t lines;
    uint8_t reg4, reg5;
  };
  const Case cases[] = {{0x03, 1u << kCodecLine, 0x08, 0x00},
                        {0x21, 1u << kOtherLine, 0x00, 0x08},
                        {0x01, 0, 0x00, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.routing));
    DspRig r;
    r.Ctl(0x03, c.routing);
    ASSERT_EQ(r.ResetDsp(), 0xAA);
    r.DspWrite(0xF2);
    EXPECT_EQ(r.Lines(), c.lines);
    EXPECT_EQ(r.CtlIn(0x04) & 0x08, c.reg4);
    EXPECT_EQ(r.CtlIn(0x05) & 0x08, c.reg5);
  }
}

// The DSP and the MPU-401 on one line (the driver's default routing, 0x61): the line stays
// high until both have let go, so neither's request is lost when the other is served.
TEST(SbDsp, LineSharedWithTheMpuStaysHighWhileEitherHoldsIt) {
  DspRig r;
  hw::Mpu401 mpu{r.plat.bus, r.plat.clock, 0x330};
  mpu.ConnectIrq(&r.routing.output(hw::ChipRouting::Function::Mpu401));
  r.Ctl(0x03, 0x61);
  // The master PIC: edge triggered, vectors at 8, every line unmasked.
  r.Out(0x20, 0x11), r.Out(0x21, 0x08), r.Out(0x21, 0x04), r.Out(0x21, 0x01), r.Out(0x21, 0x00);
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  const uint8_t bit = uint8_t(1u << kOtherLine);
  const uint8_t midi[] = {0x90};
  mpu.ReceiveMidi(midi);
  EXPECT_EQ(r.pic.irr(0) & bit, bit);
  r.DspWrite(0xF2);
  r.In(0x331), r.In(0x330);  // the MPU-401's input is read: it lets go
  EXPECT_EQ(r.routing.lines(hw::ChipRouting::Function::Mpu401), 0);
  EXPECT_EQ(r.pic.irr(0) & bit, bit);  // the DSP still holds the line
  r.In(kStatus);
  EXPECT_EQ(r.pic.irr(0) & bit, 0);
  // The other order: the DSP first, then the MPU-401 raises and the DSP lets go.
  r.DspWrite(0xF2);
  mpu.ReceiveMidi(midi);
  r.In(kStatus);
  EXPECT_EQ(r.pic.irr(0) & bit, bit);
  r.In(0x330);
  EXPECT_EQ(r.pic.irr(0) & bit, 0);
}

// The chip moves the Sound Blaster's DMA only while control register 6 routes it: the output
// waits for its bytes and goes on once the routing is back.
TEST(SbDsp, OutputWaitsWhileControlRegister6DoesNotRouteItsDma) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  const auto bytes = r.Fill(30);
  r.Ctl(0x06, 0x21);  // codec DMA only
  const uint64_t start = r.PlaySingle(30);
  r.plat.clock.AdvanceTo(start + 50 * kPeriod);
  r.In(kWrite);
  EXPECT_EQ(r.dsp.bytes_played(), 0u);
  EXPECT_EQ(r.dma.NextPhysical(kChannel), kRing);
  EXPECT_FALSE(r.dsp.irq_pending());
  r.Ctl(0x06, 0x61);
  r.In(kWrite);
  const uint64_t on = r.plat.clock.now_us();
  r.plat.clock.AdvanceTo(on + 30 * kPeriod);
  EXPECT_TRUE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.dac_samples(), bytes);
}

// With the speaker off the DMA still moves, but the DAC holds the midpoint.
TEST(SbDsp, SpeakerOffPlaysTheMidpointAndDirectOutputReachesTheDac) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.Fill(8);
  r.DmaProgram(kChannel, kRing, 8, kSingleRead);
  r.DspWrite({0x40, kTc, 0x14, 7, 0});
  r.plat.clock.Advance(8 * kPeriod);
  r.In(kStatus);
  EXPECT_EQ(r.dsp.dac_samples(), std::vector<uint8_t>(8, 0x80));
  EXPECT_EQ(r.dma.NextPhysical(kChannel), kRing + 8);
  r.dsp.ClearDac();
  r.DspWrite({0x10, 0x12, 0xD1, 0x10, 0x34, 0x10, 0xF0});
  EXPECT_EQ(r.dsp.dac_samples(), (std::vector<uint8_t>{0x80, 0x34, 0xF0}));
}

// High-speed auto-init does not listen to commands and ends only by a reset; high-speed
// single-cycle ends with its block.
TEST(SbDsp, HighSpeedOutputIgnoresCommandsUntilResetOrItsEnd) {
  {
    DspRig r;
    ASSERT_EQ(r.ResetDsp(), 0xAA);
    r.Fill(64);
    r.DmaProgram(kChannel, kRing, 64, kAutoInitRead);
    r.DspWrite({0xD1, 0x40, kTc, 0x48, 15, 0x00, 0x90});
    EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::HighSpeedAuto);
    const uint64_t start = r.plat.clock.now_us();
    r.DspWrite({0xE1, 0xDA, 0xD0});
    EXPECT_EQ(r.Replies(), std::vector<uint8_t>{});
    r.plat.clock.AdvanceTo(start + 16 * kPeriod * 3);
    EXPECT_TRUE(r.dsp.irq_pending());
    EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::HighSpeedAuto);
    EXPECT_EQ(r.dsp.bytes_played(), 48u);
    EXPECT_EQ(r.ResetDsp(), 0xAA);
    EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
    const uint64_t played = r.dsp.bytes_played();
    r.plat.clock.Advance(100 * kPeriod);
    r.In(kWrite);
    EXPECT_EQ(r.dsp.bytes_played(), played);
  }
  {
    DspRig r;
    ASSERT_EQ(r.ResetDsp(), 0xAA);
    r.Fill(16);
    r.DmaProgram(kChannel, kRing, 16, kSingleRead);
    r.DspWrite({0xD1, 0x40, kTc, 0x48, 15, 0x00, 0x91});
    const uint64_t start = r.plat.clock.now_us();
    r.plat.clock.AdvanceTo(start + 16 * kPeriod);
    EXPECT_TRUE(r.dsp.irq_pending());
    EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
    r.DspWrite(0xE1);
    EXPECT_EQ(r.Replies(), (std::vector<uint8_t>{0x03, 0x02}));
  }
}

// A reset stops the output in progress, drops its pending interrupt and pending replies.
TEST(SbDsp, ResetStopsOutputAndClearsTheBuffer) {
  DspRig r;
  ASSERT_EQ(r.ResetDsp(), 0xAA);
  r.Fill(1000);
  r.PlaySingle(1000);
  r.DspWrite({0xE1, 0xF2});
  r.plat.clock.Advance(10 * kPeriod);
  EXPECT_EQ(r.ResetDsp(), 0xAA);
  EXPECT_EQ(r.Replies(), std::vector<uint8_t>{});
  EXPECT_FALSE(r.dsp.irq_pending());
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
  EXPECT_FALSE(r.dsp.speaker_on());
}

// A first-generation chip routes by its register 2: the channel code in bits 0-1 and the line
// code in bits 2-4.
TEST(SbDsp, FirstGenerationRegister2PicksChannelAndLine) {
  rig::BarePc pc;
  pc.BiosDma();
  hw::FirstGenPort port{pc.plat.bus};
  hw::ChipRouting routing{&pc.pic};
  hw::SbDsp dsp{pc.plat.bus, pc.plat.clock, kBase};
  dsp.ConnectDma(&pc.dma);
  dsp.RouteDma(&routing.sb_dma());
  routing.RouteByFirstGen(&port);
  dsp.ConnectIrq(&routing.output(hw::ChipRouting::Function::SoundBlaster));
  port.set_reg(hw::first_gen::kSoundBlaster, 0x00);  // no channel, no line
  pc.Out(kReset, 1), pc.plat.clock.Advance(10), pc.Out(kReset, 0), pc.plat.clock.Advance(200);
  ASSERT_EQ(pc.In(kReadData), 0xAA);
  for (uint32_t i = 0; i < 8; ++i) pc.plat.memory.WritePhys8(kRing + i, uint8_t(i + 1));
  pc.DmaProgram(3, kRing, 8, kSingleRead);
  for (uint8_t b : {0xD1, 0x40, int(kTc), 0x14, 7, 0}) pc.Out(kWrite, uint8_t(b)), pc.plat.clock.Advance(10);
  pc.plat.clock.Advance(20 * kPeriod);
  pc.In(kWrite);
  EXPECT_EQ(dsp.bytes_played(), 0u);  // no channel routed
  port.set_reg(hw::first_gen::kSoundBlaster, 0x03 | (2 << 2));  // channel 3, line 7
  pc.In(kWrite);
  pc.plat.clock.Advance(8 * kPeriod);
  pc.In(kWrite);
  EXPECT_EQ(dsp.dac_samples(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(routing.lines(hw::ChipRouting::Function::SoundBlaster), 1u << 7);
}

struct FaultCase {
  const char* name;
  bool absent, busy;
  int reset_answer;  // what the handshake reads at +0xA
  uint8_t write_status;
};

TEST(SbDsp, FaultSwitches) {
  const FaultCase cases[] = {
      {"no DSP", true, false, 0xFF, 0xFF},
      {"busy for ever", false, true, 0xAA, 0x80},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    DspRig r;
    r.dsp.faults().absent = c.absent;
    r.dsp.faults().busy_forever = c.busy;
    EXPECT_EQ(r.ResetDsp(), c.reset_answer);  // floating high: bit 7 set, 0xFF is no 0xAA
    EXPECT_EQ(r.In(kWrite), c.write_status);
    EXPECT_FALSE(r.DspWrite(0xE1));
    r.Out(kWrite, 0xF2);
    EXPECT_FALSE(r.dsp.irq_pending());
    EXPECT_EQ(r.Lines(), 0);
  }
}

// The FM aliases and the mixer share the Sound Blaster range: the DSP answers only its own reads.
TEST(SbDsp, ClaimsOnlyItsOwnReadPorts) {
  DspRig r;
  for (uint16_t offset = 0; offset < hw::sb_dsp::kPortCount; ++offset) {
    const bool own = offset == 0xA || offset == 0xC || offset == 0xE;
    EXPECT_EQ(r.dsp.ClaimsRead(offset), own) << offset;
  }
  r.dsp.MoveTo(0x240);
  r.Out(0x246, 1), r.plat.clock.Advance(10), r.Out(0x246, 0), r.plat.clock.Advance(200);
  EXPECT_EQ(r.In(0x24A), 0xAA);
  EXPECT_EQ(r.In(kStatus), 0xFF);  // nothing at the old base
}

TEST(SbDsp, RandomTrafficNeitherCrashesNorHangs) {
  DspRig r;
  r.Fill(4096);
  r.DmaProgram(kChannel, kRing, 4096, kAutoInitRead);
  std::mt19937 rng(1995);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = uint16_t(kBase + rng() % hw::sb_dsp::kPortCount);
    if (rng() % 3) {
      r.Out(port, uint8_t(rng()));
    } else {
      r.In(port);
    }
    if (rng() % 50 == 0) r.plat.clock.Advance(rng() % 20000);
  }
  r.plat.clock.Advance(1000000);
  EXPECT_EQ(r.ResetDsp(), 0xAA);
  EXPECT_EQ(r.dsp.output(), hw::SbDsp::Output::None);
  EXPECT_FALSE(r.dsp.irq_pending());
}

}  // namespace
