// The chip's ISA plug-and-play interface: key, states, logical devices and what they expose.
#include "hw/isa_pnp_chip.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/platform.h"

namespace {

using Access = hw::IsaPnpChip::Access;
using State = hw::IsaPnpChip::State;
using Range = hw::IsaPnpChip::Range;
namespace reg = chip::pnp_reg;

class IsaPnpChipTest : public testing::Test {
 protected:
  void PnpWrite(uint8_t index, uint8_t value) {
    plat.Out8(chip::kPnpAddressPort, index);
    plat.Out8(chip::kPnpWriteDataPort, value);
  }
  // Reads go to the fixed read port, which the chip drives once that port has been set and the
  // chip is in configuration. Before that the result is 0xFF.
  uint8_t PnpRead(uint8_t index) {
    plat.Out8(chip::kPnpAddressPort, index);
    return plat.In8(chip::kPnpReadDataPort);
  }
  void SendKey(const std::array<uint8_t, 32>& key = chip::kPnpInitiationKey) {
    for (uint8_t b : key) plat.Out8(chip::kPnpAddressPort, b);
  }
  // The order matters. Going back to the key state first lets this run from configuration too,
  // because the key is taken there. The key moves the chip to sleep, the read port is set, and the
  // wake with the chip's own CSN enters configuration.
  void Wake() {
    PnpWrite(reg::kConfigControl, chip::kPnpWaitForKey);
    SendKey();
    PnpWrite(reg::kSetReadDataPort, chip::kPnpReadDataPortCode);
    PnpWrite(reg::kWake, chip::kConfigModeCsn);
  }
  platform::Platform plat;
  hw::IsaPnpChip pnp{plat.bus};
};

TEST(PnpKey, KeyTableFollowsTheShiftRegisterFromTheChipsSeed) {
  EXPECT_EQ(chip::kPnpInitiationKey[0], chip::kPnpKeySeed);
  // Next byte: shifted right, bit 7 := bit 0 xor bit 1 of the previous byte.
  for (size_t i = 1; i < 32; ++i) {
    const uint8_t x = chip::kPnpInitiationKey[i - 1];
    // Worked on 0x6A, binary 01101010: bits 0 and 1 are 0 and 1, their xor is 1 and goes to bit 7,
    // and 0x6A >> 1 is 0x35, which gives 0xB5.
    EXPECT_EQ(chip::kPnpInitiationKey[i], uint8_t((x >> 1) | (((x ^ (x >> 1)) & 1) << 7)));
  }
  EXPECT_EQ(chip::MakePnpKey(0x6A)[1], 0xB5);  // the standard's key begins 6A B5
  // The chip's table must differ from the standard key, or an ordinary enumeration would wake it
  // as well.
  EXPECT_NE(chip::kPnpInitiationKey, chip::MakePnpKey(0x6A));
}

TEST_F(IsaPnpChipTest, KeyAndWakeEnterConfigurationAndTheCsnAnswers) {
  EXPECT_EQ(PnpRead(reg::kCardSelectNumber), 0xFF);  // nobody drives the port yet
  Wake();
  EXPECT_EQ(pnp.state(), State::Config);
  EXPECT_EQ(pnp.read_port(), chip::kPnpReadDataPort);
  EXPECT_EQ(PnpRead(reg::kCardSelectNumber), chip::kConfigModeCsn);
  PnpWrite(reg::kConfigControl, chip::kPnpWaitForKey);
  EXPECT_EQ(pnp.state(), State::WaitForKey);
  EXPECT_EQ(PnpRead(reg::kCardSelectNumber), 0xFF);
  // The whole key is logged as one entry, not 32. The two reads that returned 0xFF are missing
  // because the chip did not take part in them.
  const std::vector<Access> want = {{Access::Write, 0x02, 0x02}, {Access::Key, 0, 0},
                                    {Access::Write, 0x00, 0x80}, {Access::Write, 0x03, 0x81},
                                    {Access::Read, 0x06, 0x81},  {Access::Write, 0x02, 0x02}};
  EXPECT_EQ(pnp.traffic(), want);
}

// Two separate gates are tested. The wrong key leaves the chip waiting, so the wake that follows
// is ignored. The right key with another card's number leaves it asleep.
TEST_F(IsaPnpChipTest, OnlyTheChipsOwnKeyAndCsnWakeIt) {
  SendKey(chip::MakePnpKey(0x6A));  // the platform's enumeration key
  PnpWrite(reg::kWake, chip::kConfigModeCsn);
  EXPECT_EQ(pnp.state(), State::WaitForKey);

  SendKey();
  PnpWrite(reg::kWake, 0x01);  // another card's CSN
  EXPECT_EQ(pnp.state(), State::Sleep);
  PnpWrite(reg::kWake, chip::kConfigModeCsn);
  EXPECT_EQ(pnp.state(), State::Config);
}

// All 32 key bytes are sent in order, but a 0x00 in the middle breaks the run, so the match starts
// over. A full key sent straight afterwards counts with no reset in between.
TEST_F(IsaPnpChipTest, AKeyInterruptedStartsOverAndAKeyAfterNoiseStillCounts) {
  const auto& key = chip::kPnpInitiationKey;
  for (size_t i = 0; i < 16; ++i) plat.Out8(chip::kPnpAddressPort, key[i]);
  plat.Out8(chip::kPnpAddressPort, 0x00);
  for (size_t i = 16; i < 32; ++i) plat.Out8(chip::kPnpAddressPort, key[i]);
  EXPECT_EQ(pnp.state(), State::WaitForKey);
  SendKey();
  EXPECT_EQ(pnp.state(), State::Sleep);
}

TEST_F(IsaPnpChipTest, ProgrammedAudioDeviceIsExposedOnlyOnceActive) {
  Wake();
  PnpWrite(reg::kLogicalDevice, chip::kPnpAudioDevice);
  const uint16_t bases[5] = {0x220, 0x604, 0x388, 0x330, 0x370};
  for (int i = 0; i < 5; ++i) {
    // Each base takes two registers, high byte first, from 0x60 up. For the codec i is 1, so 0x604
    // goes out as 0x06 to 0x62 and 0x04 to 0x63.
    PnpWrite(uint8_t(0x60 + 2 * i), uint8_t(bases[i] >> 8));
    PnpWrite(uint8_t(0x61 + 2 * i), uint8_t(bases[i]));
  }
  PnpWrite(reg::kIrqSelect0, 10);
  PnpWrite(reg::kIrqSelect1, 5);
  PnpWrite(reg::kDmaSelect0, 0);
  PnpWrite(reg::kDmaSelect1, 1);
  // Everything is programmed by now, but an inactive device decodes nothing and its base reads 0.
  EXPECT_EQ(pnp.FunctionBase(Range::Sb), 0);
  int activations = 0;
  // Hooked up after the programming and just before activation; it counts activations of device 0
  // alone.
  pnp.on_activate = [&](int device) { activations += device == 0; };
  PnpWrite(reg::kActivate, 1);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(pnp.FunctionBase(Range::Sb), 0x220);
  EXPECT_EQ(pnp.FunctionBase(Range::Codec), 0x608);  // programmed 0x604
  EXPECT_EQ(pnp.FunctionBase(Range::Fm), 0x388);
  EXPECT_EQ(pnp.FunctionBase(Range::Mpu), 0x330);
  EXPECT_EQ(pnp.FunctionBase(Range::Control), 0x370);
  EXPECT_EQ(pnp.IrqLine(0), 10);
  EXPECT_EQ(pnp.IrqLine(1), 5);
  EXPECT_EQ(pnp.DmaChannel(0), 0);
  EXPECT_EQ(pnp.DmaChannel(1), 1);
  // The registers still read back 0x604 although the codec decodes at 0x608: the shift applies to
  // decoding and not to the stored value.
  EXPECT_EQ(PnpRead(0x62), 0x06);
  EXPECT_EQ(PnpRead(0x63), 0x04);
  EXPECT_EQ(PnpRead(reg::kActivate), 1);
  // Activating the audio device does not activate the game port, which is a logical device of its
  // own.
  EXPECT_EQ(pnp.GamePortBase(), 0);
}

// The counterpart of the 0x604 case: 0x530 is decoded unchanged.
TEST_F(IsaPnpChipTest, OtherCodecBasesDecodeAsProgrammed) {
  Wake();
  PnpWrite(reg::kLogicalDevice, 0);
  PnpWrite(0x62, 0x05);
  PnpWrite(0x63, 0x30);
  PnpWrite(reg::kActivate, 1);
  EXPECT_EQ(pnp.FunctionBase(Range::Codec), 0x530);
}

TEST_F(IsaPnpChipTest, GamePortDeviceHasOneRangeAndNoLines) {
  Wake();
  PnpWrite(reg::kLogicalDevice, chip::kPnpGamePortDevice);
  PnpWrite(0x60, 0x02);
  PnpWrite(0x61, 0x01);
  PnpWrite(0x62, 0x05);  // not implemented on this device
  PnpWrite(reg::kIrqSelect0, 5);
  PnpWrite(reg::kActivate, 1);
  EXPECT_EQ(pnp.GamePortBase(), 0x201);
  EXPECT_EQ(pnp.device(1).io_base[1], 0);
  EXPECT_EQ(pnp.device(1).irq[0], 0);
  // One error each for the second range and the interrupt select; both registers stay 0 on this
  // device.
  EXPECT_EQ(pnp.guest_errors(), 2u);
}

// The key alone brings the chip to sleep, where the device select and the activation are both
// ignored. After the wake the same activation works on device 0 without a new select. Resetting
// the devices then clears the active flag but does not leave configuration.
TEST_F(IsaPnpChipTest, RegistersAreWrittenOnlyInConfiguration) {
  SendKey();
  PnpWrite(reg::kLogicalDevice, 0);
  PnpWrite(reg::kActivate, 1);  // asleep: not taken
  EXPECT_FALSE(pnp.device(0).active);
  PnpWrite(reg::kWake, chip::kConfigModeCsn);
  PnpWrite(reg::kActivate, 1);
  EXPECT_TRUE(pnp.device(0).active);
  PnpWrite(reg::kConfigControl, chip::kPnpResetDevices);
  EXPECT_FALSE(pnp.device(0).active);
  EXPECT_EQ(pnp.state(), State::Config);
}

TEST_F(IsaPnpChipTest, PowerOnResetReturnsToWaitForKeyWithNothingProgrammed) {
  Wake();
  PnpWrite(reg::kActivate, 1);
  pnp.PowerOnReset();
  EXPECT_EQ(pnp.state(), State::WaitForKey);
  EXPECT_FALSE(pnp.device(0).active);
  EXPECT_EQ(pnp.read_port(), 0);
  // The reset also forgets the read port, so nothing drives the address that the wake had set up.
  EXPECT_EQ(plat.In8(chip::kPnpReadDataPort), 0xFF);
}

TEST_F(IsaPnpChipTest, RandomRegisterWritesDoNotCrashOrHang) {
  std::mt19937 rng(5);
  const uint16_t ports[] = {chip::kPnpAddressPort, chip::kPnpWriteDataPort, chip::kPnpReadDataPort};
  for (int round = 0; round < 200; ++round) {
    // Random bytes would practically never produce the 32-byte key, so without this the run would
    // spend its time waiting for it.
    if (round % 4 == 0) Wake();  // spend time inside the configuration state too
    for (int i = 0; i < 100; ++i) {
      const uint16_t port = ports[rng() % 3];
      if (rng() % 3) {
        plat.Out8(port, uint8_t(rng()));
      } else {
        plat.In8(port);
        // Random writes can move the read port, so the address the chip currently reports is read
        // as well as the fixed one.
        plat.In8(pnp.read_port());
      }
    }
  }
  // There is no value to compare; getting here without a crash or a hang is the result.
  SUCCEED();
}

}  // namespace
