// The control-register block: index latch, wired generation bits, the interrupt status view.
#include "hw/control_block.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "platform/platform.h"

namespace {

using Access = hw::ControlBlock::Access;

// Generation 3 makes register 0x0A read 2 in its low three bits, which is the 2 the tests below
// expect there. `plat` is declared before `block` because the block is built on `plat.bus` and
// must be destroyed before it.
class ControlBlockTest : public testing::Test {
 protected:
  static constexpr uint16_t kBase = 0x370;
  // Moves the index latch as a side effect, so a test that checks the latch itself has to read
  // `kBase` before calling this.
  uint8_t CtlRead(uint8_t index) {
    plat.Out8(kBase, index);
    return plat.In8(kBase + 1);
  }
  void CtlWrite(uint8_t index, uint8_t value) {
    plat.Out8(kBase, index);
    plat.Out8(kBase + 1, value);
  }
  platform::Platform plat;
  hw::ControlBlock block{plat.bus, kBase, 3};
};

TEST_F(ControlBlockTest, RegistersHoldWhatIsWrittenAndTrafficKeepsOrder) {
  CtlWrite(0x06, 0x61);
  CtlWrite(0x17, 0x10);
  EXPECT_EQ(CtlRead(0x06), 0x61);
  EXPECT_EQ(CtlRead(0x17), 0x10);
  EXPECT_EQ(plat.In8(kBase), 0x17);  // the index reads back
  // Only data port accesses appear, in order, as index, value and whether it was a write; the
  // index writes and the index read above add no entry.
  const std::vector<Access> want = {{0x06, 0x61, true}, {0x17, 0x10, true}, {0x06, 0x61, false},
                                    {0x17, 0x10, false}};
  EXPECT_EQ(block.traffic(), want);
}

TEST(ControlBlockGeneration, GenerationBitsAreWiredForEveryGeneration) {
  for (uint8_t generation = 1; generation <= 8; ++generation) {
    platform::Platform plat;
    hw::ControlBlock block(plat.bus, 0x370, generation);
    plat.Out8(0x370, 0x0A);
    plat.Out8(0x371, 0x81);
    plat.Out8(0x370, 0x0A);
    // The 1 written to bit 0 is lost while bit 7 is kept: generation 1 reads 0x80, generation 8
    // reads 0x87.
    EXPECT_EQ(plat.In8(0x371), 0x80 | (generation - 1)) << "generation " << int(generation);
  }
}

TEST_F(ControlBlockTest, SoundBlasterStatusFollowsTheRouting) {
  block.SetSbRequest(true);
  CtlWrite(0x03, 0x02);  // SB on the codec's line
  EXPECT_EQ(CtlRead(0x04), hw::kStatusSb);
  EXPECT_EQ(CtlRead(0x05), 0);
  CtlWrite(0x03, 0x21);  // SB on the other line
  EXPECT_EQ(CtlRead(0x04), 0);
  EXPECT_EQ(CtlRead(0x05), hw::kStatusSb);
  // Dropping the request is enough to clear the status; no acknowledge is needed.
  block.SetSbRequest(false);
  EXPECT_EQ(CtlRead(0x05), 0);
}

TEST_F(ControlBlockTest, ReadingRegister7AcknowledgesControlStatus) {
  block.RaiseControlStatus();
  EXPECT_EQ(CtlRead(0x04), hw::kStatusControl);
  EXPECT_EQ(CtlRead(0x04), hw::kStatusControl);  // reading the status does not clear it
  // The value is unused; the read itself is the acknowledge.
  CtlRead(0x07);
  EXPECT_EQ(CtlRead(0x04), 0);
  EXPECT_FALSE(block.control_status_pending());
}

TEST_F(ControlBlockTest, StatusWritesAreDroppedButRecorded) {
  block.RaiseControlStatus();
  CtlWrite(0x04, 0x00);
  CtlWrite(0x05, 0xFF);
  EXPECT_EQ(CtlRead(0x04), hw::kStatusControl);
  EXPECT_EQ(CtlRead(0x05), 0);
  // The entry keeps the value the guest wrote, 0x00, although the register still shows the pending
  // source.
  EXPECT_EQ(block.traffic()[0], (Access{0x04, 0x00, true}));
  EXPECT_EQ(block.guest_errors(), 0u);
}

TEST_F(ControlBlockTest, IndexBeyondTheBlockSelectsNothing) {
  CtlWrite(0x40, 0x12);
  EXPECT_EQ(CtlRead(0x40), 0xFF);
  EXPECT_EQ(block.guest_errors(), 2u);
  // Catches an index that is masked instead of rejected: 0x40 cut to five bits would put 0x12 in
  // register 0.
  for (uint8_t i = 0; i < hw::ctl::kCount; ++i) EXPECT_EQ(block.reg(i), i == 0x0A ? 2 : 0);
}

TEST_F(ControlBlockTest, PowerOnResetClearsEverythingButTheGeneration) {
  CtlWrite(0x02, 0x31);
  CtlWrite(0x0A, 0x81);
  block.RaiseControlStatus();
  block.PowerOnReset();
  EXPECT_EQ(block.reg(0x02), 0);
  // Bit 7 of the 0x81 written above is gone and only the wired 2 remains.
  EXPECT_EQ(block.reg(0x0A), 2);
  EXPECT_EQ(block.reg(0x04), 0);
}

TEST_F(ControlBlockTest, MovedBlockAnswersOnlyAtItsNewBase) {
  block.MoveTo(0x380);
  plat.Out8(0x380, 0x06);
  plat.Out8(0x381, 0x44);
  EXPECT_EQ(block.reg(0x06), 0x44);
  EXPECT_EQ(plat.In8(kBase + 1), 0xFF);
}

TEST_F(ControlBlockTest, RandomTrafficThenResetReadsZeroAndLegalWritesReadBack) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = uint16_t(kBase + rng() % 2);
    if (rng() % 3) {
      plat.Out8(port, uint8_t(rng()));
    } else {
      plat.In8(port);
    }
  }
  // After random writes the other bits of this register are unpredictable, so only the generation
  // bits are compared.
  EXPECT_EQ(block.reg(0x0A) & hw::kGenerationMask, 2);

  // Power-on: every register 0 but the wired generation bits, the index at 0.
  block.PowerOnReset();
  // Has to come before the loop, since `CtlRead` overwrites the index.
  EXPECT_EQ(plat.In8(kBase), 0x00);
  for (uint8_t i = 0; i < 0x20; ++i) EXPECT_EQ(CtlRead(i), i == 0x0A ? 0x02 : 0x00) << std::hex << int(i);

  // Writes through an index in range: no guest error, and each register reads back what was
  // last written to it (the status registers show their sources, none here; register 0x0A
  // keeps its generation bits).
  const uint32_t errors = block.guest_errors();
  std::array<uint8_t, 0x20> want{};
  want[0x0A] = 0x02;
  const auto expect_all = [&](int step) {
    // Scanning all registers, not just the last one written, shows a write that spilled into a
    // neighbour.
    for (uint8_t i = 0; i < 0x20; ++i)
      EXPECT_EQ(CtlRead(i), want[i]) << "register " << std::hex << int(i) << std::dec << " step " << step;
  };
  for (int step = 1; step <= 2000; ++step) {
    const uint8_t index = uint8_t(rng() % 0x20);
    const uint8_t value = uint8_t(rng());
    CtlWrite(index, value);
    if (index == 0x0A) {
      // For example, 0xFF written reads back as 0xFA.
      want[index] = uint8_t((value & 0xF8) | 0x02);
    } else if (index != 0x04 && index != 0x05) {
      want[index] = value;
    }
    if (step % 200 == 0) expect_all(step);
  }
  EXPECT_EQ(block.guest_errors(), errors);
}

}  // namespace
