// Programming of the configuration-mode chip on the legacy route: the key the driver sends, the
// register writes in order, what the chip decodes afterwards, and how switched-off functions and
// the gameport show.
#include <gtest/gtest.h>

#include <array>

#include "tests/support/discovery_rig.h"
#include "hw/isa_pnp_chip.h"
#include "shared/chip_protocol.h"
#include "vqfm3cv/discovery/isa_pnp.h"

namespace {

using discovery_test::Rig;
using Access = hw::IsaPnpChip::Access;
using Range = hw::IsaPnpChip::Range;

// The register writes after the probe (the probe ends with the sixth record).
std::vector<Access> ProgrammingOf(const hw::IsaPnpChip& pnp) {
  return std::vector<Access>(pnp.traffic().begin() + 6, pnp.traffic().end());
}

Access W(uint8_t index, uint8_t value) { return {Access::Write, index, value}; }

std::vector<Access> ExpectedProgramming(const uint16_t bases[5], uint8_t wss_irq, uint8_t sb_irq, uint8_t pdma,
                                        uint8_t cdma, bool game) {
  std::vector<Access> v = {W(0x02, 0x02), {Access::Key, 0, 0}, W(0x03, 0x81),
                           W(0x07, 0),    W(0x30, 0),          W(0x07, 1),
                           W(0x30, 0),    W(0x07, 0)};
  for (int i = 0; i < 5; ++i) {
    v.push_back(W(uint8_t(0x60 + 2 * i), uint8_t(bases[i] >> 8)));
    v.push_back(W(uint8_t(0x61 + 2 * i), uint8_t(bases[i])));
  }
  for (const Access& a : {W(0x70, wss_irq), W(0x72, sb_irq), W(0x74, pdma), W(0x75, cdma), W(0x07, 0), W(0x30, 1)})
    v.push_back(a);
  if (game)
    for (const Access& a : {W(0x07, 1), W(0x60, 0x02), W(0x61, 0x01), W(0x07, 1), W(0x30, 1)}) v.push_back(a);
  v.push_back(W(0x02, 0x02));
  return v;
}

TEST(ConfigModeKey, DriverMakesTheStandardsKeyFromItsSeedAndSendsTheChipsOwn) {
  // The standard's key, as the standard writes it out.
  const std::array<uint8_t, 32> standard = {
      0x6A, 0xB5, 0xDA, 0xED, 0xF6, 0xFB, 0x7D, 0xBE, 0xDF, 0x6F, 0x37, 0x1B, 0x0D, 0x86, 0xC3, 0x61,
      0xB0, 0x58, 0x2C, 0x16, 0x8B, 0x45, 0xA2, 0xD1, 0xE8, 0x74, 0x3A, 0x9D, 0xCE, 0xE7, 0x73, 0x39};
  EXPECT_EQ(chip::MakePnpKey(0x6A), standard);
  EXPECT_EQ(chip::kPnpInitiationKey[0], chip::kPnpKeySeed);
  EXPECT_EQ(chip::kPnpInitiationKey, hw::pnp::kInitiationKey);
}

TEST(ConfigModeProgramming, DefaultsOnly) {
  Rig rig;
  hw::IsaPnpChip& pnp = rig.AddConfigModeChip();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const uint16_t bases[5] = {0x220, 0x530, 0x388, 0x330, 0x370};
  EXPECT_EQ(ProgrammingOf(pnp), ExpectedProgramming(bases, 10, 5, 0, 1, true));
  EXPECT_EQ(pnp.IrqLine(0), 10);
  EXPECT_EQ(pnp.IrqLine(1), 5);
  EXPECT_EQ(pnp.DmaChannel(0), 0);
  EXPECT_EQ(pnp.DmaChannel(1), 1);
  EXPECT_TRUE(pnp.device(1).active);
  EXPECT_EQ(pnp.guest_errors(), 0u);
}

TEST(ConfigModeProgramming, SwitchedOffFunctionsGetBaseZeroAndNoLine) {
  Rig rig("[QFM3CV.DRV]\nWSSInterrupt=12\nSBDMA=7\nMPUEnable=0\nQFMEnable=0\nCVxControlAddress=912\n");
  hw::IsaPnpChip& pnp = rig.AddConfigModeChip();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const uint16_t bases[5] = {0, 0, 0, 0, 0x390};
  EXPECT_EQ(ProgrammingOf(pnp), ExpectedProgramming(bases, 0xFF, 0xFF, 0xFF, 0xFF, true));
  EXPECT_EQ(pnp.FunctionBase(Range::Control), 0x390);
}

TEST(ConfigModeProgramming, GamePortDisabledStaysDeactivatedAndUnprogrammed) {
  Rig rig("[QFM3CV.DRV]\nGamePortEnable=0\n");
  hw::IsaPnpChip& pnp = rig.AddConfigModeChip();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const uint16_t bases[5] = {0x220, 0x530, 0x388, 0x330, 0x370};
  EXPECT_EQ(ProgrammingOf(pnp), ExpectedProgramming(bases, 10, 5, 0, 1, false));
  EXPECT_FALSE(pnp.device(1).active);
  EXPECT_EQ(pnp.device(1).io_base[0], 0);
}

TEST(ConfigModeProgramming, ReprogrammingAnActiveChipDeactivatesBothDevicesFirst) {
  Rig rig;
  hw::IsaPnpChip& pnp = rig.AddConfigModeChip();
  std::vector<std::pair<int, bool>> activations;
  pnp.on_activate = [&](int device) { activations.push_back({device, pnp.device(device).active}); };
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  vqfm3cv::ProgramConfigModeChip(*rig.d);
  const std::vector<std::pair<int, bool>> want = {{0, false}, {1, false}, {0, true}, {1, true},
                                                  {0, false}, {1, false}, {0, true}, {1, true}};
  EXPECT_EQ(activations, want);
}

}  // namespace
