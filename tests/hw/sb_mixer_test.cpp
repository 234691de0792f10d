// The Sound Blaster mixer model through its ports: every register reads back what was written,
// register 0x00 puts them back to their reset values, and indices outside the list float.
#include <gtest/gtest.h>

#include <random>

#include "hw/sb_mixer.h"
#include "tests/support/bare_pc.h"

namespace {

// The index port is base + 4 (0x224) and the data port base + 5 (0x225).
constexpr uint16_t kSbBase = 0x220;
constexpr uint16_t kIndex = kSbBase + 4, kData = kSbBase + 5;

struct MixerRig : rig::BarePc {
  hw::SbMixer mixer{plat.bus, kSbBase};
  // The index must go out before the data: the data port acts on whichever register was selected
  // last.
  void Write(uint8_t index, uint8_t value) { Out(kIndex, index), Out(kData, value); }
  uint8_t Read(uint8_t index) { return Out(kIndex, index), In(kData); }
};

TEST(SbMixer, EveryRegisterReadsBackAndRegister0ResetsThemAll) {
  MixerRig r;
  for (const auto& reg : hw::sb_mixer::kRegisters) EXPECT_EQ(r.Read(reg.index), reg.reset) << int(reg.index);
  // Each value is the last times 5 plus 0x21, kept to 8 bits: 0x13, 0x80, 0xA1, 0x46. Neighbours
  // differ, so a write that lands in the wrong register shows.
  uint8_t value = 0x13;
  for (const auto& reg : hw::sb_mixer::kRegisters) {
    r.Write(reg.index, value);
    value = uint8_t(value * 5 + 0x21);
  }
  // Restarting from 0x13 regenerates the same sequence. Reading only after the last write also
  // catches a later write that disturbed an earlier register.
  value = 0x13;
  for (const auto& reg : hw::sb_mixer::kRegisters) {
    EXPECT_EQ(r.Read(reg.index), value) << int(reg.index);
    EXPECT_EQ(r.mixer.reg(reg.index), value);
    value = uint8_t(value * 5 + 0x21);
  }
  r.Write(0x00, 0x5A);  // any value resets
  for (const auto& reg : hw::sb_mixer::kRegisters) EXPECT_EQ(r.Read(reg.index), reg.reset) << int(reg.index);
  EXPECT_EQ(r.Read(0x00), 0x00);
  // The index port reads back the selected index, which the read just above left at 0x00.
  EXPECT_EQ(r.In(kIndex), 0x00);
  EXPECT_EQ(r.mixer.guest_errors(), 0u);
}

TEST(SbMixer, OutputRegisterBit1IsStereo) {
  MixerRig r;
  EXPECT_FALSE(r.mixer.stereo());
  // 0x22 and 0x20 differ only in bit 1, so bit 5 cannot be what decides stereo.
  r.Write(hw::sb_mixer::kOutput, 0x22);
  EXPECT_TRUE(r.mixer.stereo());
  r.Write(hw::sb_mixer::kOutput, 0x20);
  EXPECT_FALSE(r.mixer.stereo());
}

TEST(SbMixer, IndexOutsideTheListFloatsAndDropsWrites) {
  MixerRig r;
  r.Write(0x30, 0x12);
  EXPECT_EQ(r.Read(0x30), 0xFF);
  // One write and one read through index 0x30 count one error each.
  EXPECT_EQ(r.mixer.guest_errors(), 2u);
  EXPECT_EQ(r.mixer.traffic().back(), (hw::SbMixer::Access{0x30, 0xFF, false}));
  // Only +4 and +5 are the mixer's.
  EXPECT_EQ(r.In(kSbBase + 6), 0xFF);
  r.mixer.MoveTo(0x240);
  r.Out(0x244, hw::sb_mixer::kMaster), r.Out(0x245, 0xEE);
  EXPECT_EQ(r.mixer.reg(hw::sb_mixer::kMaster), 0xEE);
  EXPECT_EQ(r.Read(hw::sb_mixer::kMaster), 0xFF);  // nothing at the old base
}

TEST(SbMixer, RandomTrafficNeitherCrashesNorHangs) {
  MixerRig r;
  std::mt19937 rng(1991);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = uint16_t(kIndex + rng() % 2);
    if (rng() % 2) {
      r.Out(port, uint8_t(rng()));
    } else {
      r.In(port);
    }
  }
  // The random traffic may leave any index selected; Write selects register 0 itself before its
  // data byte triggers the reset.
  r.Write(0x00, 0);
  for (const auto& reg : hw::sb_mixer::kRegisters) EXPECT_EQ(r.Read(reg.index), reg.reset);
}

}  // namespace
