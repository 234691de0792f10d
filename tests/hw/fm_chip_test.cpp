// The FM synthesizer's ports: register read-back in both banks and through the Sound Blaster
// range, the status byte, the two timers in simulated time, the fault switches.
#include "hw/fm_chip.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/platform.h"

namespace {

using RegisterWrite = hw::FmChip::RegisterWrite;

constexpr uint16_t kBase = 0x388;
constexpr uint16_t kSb = 0x220;

class FmChipTest : public testing::Test {
 protected:
  // Register r through the index/data pair at `index_port`.
  void FmWrite(uint16_t index_port, uint8_t r, uint8_t value) {
    plat.Out8(index_port, r);
    plat.Out8(uint16_t(index_port + 1), value);
  }
  uint8_t FmRead(uint16_t index_port, uint8_t r) {
    plat.Out8(index_port, r);
    return plat.In8(uint16_t(index_port + 1));
  }
  uint8_t Status() { return plat.In8(kBase); }

  platform::Platform plat;
  hw::FmChip chip{plat.bus, plat.clock, kBase, kSb};
};

// Every pair a program can use, and the bank it reaches.
struct Pair {
  uint16_t index_port;
  int bank;
};
constexpr Pair kPairs[] = {
    {kBase + 0, 0}, {kBase + 2, 1}, {kSb + 0, 0}, {kSb + 2, 1}, {kSb + 8, 0},
};

TEST_F(FmChipTest, EveryRegisterOfBothBanksReadsBackThroughEveryPair) {
  for (const Pair& p : kPairs) {
    for (int r = 0; r < 256; ++r) {
      const uint8_t value = uint8_t(r * 7 + p.index_port + 1);
      if (p.bank == 0 && r == hw::fm::kTimerControl) continue;  // starts timers; tested below
      FmWrite(p.index_port, uint8_t(r), value);
      ASSERT_EQ(chip.reg(uint16_t(p.bank << 8 | r)), value) << std::hex << p.index_port << " reg " << r;
      // Read back through every pair of the same bank.
      for (const Pair& q : kPairs) {
        if (q.bank != p.bank) continue;
        ASSERT_EQ(FmRead(q.index_port, uint8_t(r)), value) << std::hex << q.index_port;
      }
    }
  }
}

TEST_F(FmChipTest, EachBankKeepsItsOwnIndexLatch) {
  FmWrite(kBase, 0x20, 0x11);
  FmWrite(kBase + 2, 0x40, 0x22);
  plat.Out8(kBase, 0x20);
  plat.Out8(kBase + 2, 0x40);
  EXPECT_EQ(plat.In8(kBase + 1), 0x11);
  EXPECT_EQ(plat.In8(kBase + 3), 0x22);
}

TEST_F(FmChipTest, WritesAreRecordedInOrderWithTheirBank) {
  FmWrite(kBase, 0xB0, 0x31);
  FmWrite(kSb + 2, 0x05, 0x01);
  FmWrite(kSb + 8, 0xA0, 0x44);
  const std::vector<RegisterWrite> want = {{0x0B0, 0x31}, {0x105, 0x01}, {0x0A0, 0x44}};
  EXPECT_EQ(chip.writes(), want);
  EXPECT_TRUE(chip.KeyOn(0, 0));
  EXPECT_EQ(chip.SoundingChannels(), 1);
}

TEST_F(FmChipTest, Timer1SetsItsFlagAfterItsCountAndTheResetClearsIt) {
  EXPECT_EQ(Status(), 0x00);
  FmWrite(kBase, 0x04, 0x60);
  FmWrite(kBase, 0x04, 0x80);
  FmWrite(kBase, 0x02, 0x80);   // 128 counts of 80 us: 10240 us
  FmWrite(kBase, 0x04, 0x01);   // started at the time of this write
  const uint64_t started = plat.clock.now_us();
  plat.clock.AdvanceTo(started + 10240 - 2);  // the status read spends 1 us: still before
  EXPECT_EQ(Status(), 0x00);
  plat.clock.AdvanceTo(started + 10240 - 1);  // the read lands on the overflow
  const uint8_t status = Status();
  EXPECT_EQ(status, hw::fm::kStatusIrq | hw::fm::kStatusTimer1);
  EXPECT_EQ(status & 0x06, 0);
  EXPECT_EQ(FmRead(kBase, 0x04), 0x01);  // the control value reads back
  FmWrite(kBase, 0x04, 0x80);
  EXPECT_EQ(Status(), 0x00);
  EXPECT_EQ(chip.reg(0x04), 0x01);  // the reset write is not stored
  plat.clock.Advance(10240);  // still running: it overflows again
  EXPECT_EQ(Status() & hw::fm::kStatusTimer1, hw::fm::kStatusTimer1);
}

TEST_F(FmChipTest, MaskedTimersSetNoFlagAndTimer2CountsInItsOwnTicks) {
  FmWrite(kBase, 0x02, 0xFF);  // 80 us
  FmWrite(kBase, 0x03, 0xFE);  // 2 x 320 us
  FmWrite(kBase, 0x04, 0x40 | 0x03);  // both started, timer 1 masked
  plat.clock.Advance(639 - 1);
  EXPECT_EQ(Status(), 0x00);
  plat.clock.Advance(1);
  EXPECT_EQ(Status(), hw::fm::kStatusIrq | hw::fm::kStatusTimer2);
  FmWrite(kBase, 0x04, 0x60);  // both masked and stopped
  FmWrite(kBase, 0x04, 0x80);
  plat.clock.Advance(10000);
  EXPECT_EQ(Status(), 0x00);
}

TEST_F(FmChipTest, FaultSwitches) {
  chip.faults().dead_timer = true;
  FmWrite(kBase, 0x02, 0xFF);
  FmWrite(kBase, 0x04, 0x01);
  plat.clock.Advance(100000);
  EXPECT_EQ(Status(), 0x00);

  chip.faults() = {};
  chip.faults().absent = true;
  chip.ClearWrites();
  EXPECT_EQ(Status(), 0xFF);
  EXPECT_EQ(plat.In8(kSb), 0xFF);
  FmWrite(kBase, 0x20, 0x12);
  EXPECT_EQ(FmRead(kBase, 0x20), 0xFF);
  EXPECT_TRUE(chip.writes().empty());
  EXPECT_EQ(chip.reg(0x20), 0x00);
}

TEST_F(FmChipTest, AliasesFollowTheSoundBlasterBaseAndGoWithIt) {
  chip.MoveAliasesTo(0x240);
  FmWrite(0x240, 0x20, 0x5A);
  EXPECT_EQ(chip.reg(0x20), 0x5A);
  FmWrite(kSb, 0x20, 0x00);  // the old range decodes nothing now
  EXPECT_EQ(chip.reg(0x20), 0x5A);
  chip.MoveAliasesTo(0);
  EXPECT_EQ(plat.In8(0x240), 0xFF);
  EXPECT_EQ(plat.In8(0x248), 0xFF);
  EXPECT_EQ(FmRead(kBase, 0x20), 0x5A);
}

TEST_F(FmChipTest, RandomTrafficThenResetLeavesThePowerOnStateAndLegalWritesReadBack) {
  std::mt19937 rng(1234);
  constexpr uint16_t kPorts[] = {kBase, kBase + 1, kBase + 2, kBase + 3, kSb, kSb + 1, kSb + 2, kSb + 3, kSb + 8, kSb + 9};
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = kPorts[rng() % std::size(kPorts)];
    if (rng() & 1) {
      plat.Out8(port, uint8_t(rng()));
    } else {
      plat.In8(port);
    }
    if (i % 97 == 0) plat.clock.Advance(rng() % 5000);
  }
  chip.PowerOnReset();
  EXPECT_EQ(Status(), 0x00);
  for (uint16_t r = 0; r < hw::fm::kRegisterCount; ++r) ASSERT_EQ(chip.reg(r), 0) << r;
  plat.clock.Advance(100000);
  EXPECT_EQ(Status(), 0x00);  // no timer survived the reset
  FmWrite(kBase, 0xA3, 0x77);
  FmWrite(kBase + 2, 0xC8, 0x3C);
  EXPECT_EQ(FmRead(kBase, 0xA3), 0x77);
  EXPECT_EQ(FmRead(kBase + 2, 0xC8), 0x3C);
}

}  // namespace
