// The chip's ISA plug-and-play interface: key, states, logical devices and what they expose.
#include "hw/isa_pnp_chip.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace {

using Access = hw::IsaPnpChip::Access;
using State = hw::IsaPnpChip::State;
using Range = hw::IsaPnpChip::Range;
namespace pnp = hw::pnp;

// The read-data port these tests choose, and its code for register 0x00 (port bits 9..2).
constexpr uint16_t kReadPort = 0x203;
// The code is the port shifted right by two, and the chip sets the two low bits itself: 0x80 << 2
// | 3 = 0x203.
constexpr uint8_t kReadPortCode = 0x80;

// The standard's initiation key, which the platform's own enumeration sends.
constexpr std::array<uint8_t, 32> kStandardKey = {
    0x6A, 0xB5, 0xDA, 0xED, 0xF6, 0xFB, 0x7D, 0xBE, 0xDF, 0x6F, 0x37, 0x1B, 0x0D, 0x86, 0xC3, 0x61,
    0xB0, 0x58, 0x2C, 0x16, 0x8B, 0x45, 0xA2, 0xD1, 0xE8, 0x74, 0x3A, 0x9D, 0xCE, 0xE7, 0x73, 0x39};

class IsaPnpChipTest : public testing::Test {
 protected:
  void PnpWrite(uint8_t index, uint8_t value) {
    plat.Out8(pnp::kAddressPort, index);
    plat.Out8(pnp::kWriteDataPort, value);
  }
  // This gets an answer only when the chip is in configuration and its read port has been set to
  // kReadPort. Otherwise nobody drives the port and the result is 0xFF.
  uint8_t PnpRead(uint8_t index) {
    plat.Out8(pnp::kAddressPort, index);
    return plat.In8(kReadPort);
  }
  void SendKey(const std::array<uint8_t, 32>& key = pnp::kInitiationKey) {
    for (uint8_t b : key) plat.Out8(pnp::kAddressPort, b);
  }
  // The order matters. The chip first returns to WaitForKey, so this works from configuration as
  // well; the key then moves it to Sleep, where it takes the read port, and the matching CSN moves
  // it on to Config.
  void Wake() {
    PnpWrite(pnp::kConfigControl, pnp::kWaitForKey);
    SendKey();
    PnpWrite(pnp::kSetReadDataPort, kReadPortCode);
    PnpWrite(pnp::kWake, pnp::kCsn);
  }
  platform::Platform plat;
  hw::IsaPnpChip chip{plat.bus};
};

TEST(PnpKey, ChipsKeyIsTheStandardsShiftRegisterFromItsOwnSeed) {
  const uint8_t first[4] = {0xB9, 0xDC, 0x6E, 0xB7};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pnp::kInitiationKey[i], first[i]) << i;
  // Next byte: shifted right, bit 7 := bit 0 xor bit 1 of the previous byte.
  const auto next = [](uint8_t x) { return uint8_t((x >> 1) | (((x ^ (x >> 1)) & 1) << 7)); };
  // Worked from the seed: 0xB9 has bit 0 set and bit 1 clear, so 0x5C gets bit 7 and becomes 0xDC.
  // In 0xDC both bits are clear, giving 0x6E. The standard's key obeys the same rule from 0x6A, so
  // the two differ by their seed alone.
  for (size_t i = 1; i < 32; ++i) {
    EXPECT_EQ(pnp::kInitiationKey[i], next(pnp::kInitiationKey[i - 1])) << i;
    EXPECT_EQ(kStandardKey[i], next(kStandardKey[i - 1])) << i;
  }
  EXPECT_NE(pnp::kInitiationKey, kStandardKey);
}

TEST_F(IsaPnpChipTest, RegisterZeroPlacesTheReadPortFromBits9To2) {
  struct Case {
    uint8_t code;
    uint16_t port;
  };
  const Case cases[] = {{0x80, 0x203}, {0x81, 0x207}, {0x8F, 0x23F}, {0xC0, 0x303}, {0xFF, 0x3FF}};
  // The key alone is enough here: it leaves the chip in Sleep, where register 0 is already taken.
  // Reading a register back needs the wake that follows the loop.
  SendKey();
  for (const Case& c : cases) {
    PnpWrite(pnp::kSetReadDataPort, c.code);
    EXPECT_EQ(chip.read_port(), c.port) << std::hex << int(c.code);
  }
  PnpWrite(pnp::kSetReadDataPort, kReadPortCode);
  PnpWrite(pnp::kWake, pnp::kCsn);
  EXPECT_EQ(plat.In8(0x3FF), 0xFF);  // the old port is given up
  EXPECT_EQ(PnpRead(pnp::kCardSelectNumber), 0x81);
}

TEST_F(IsaPnpChipTest, KeyAndWakeEnterConfigurationAndTheCsnAnswers) {
  EXPECT_EQ(PnpRead(pnp::kCardSelectNumber), 0xFF);  // nobody drives the port yet
  Wake();
  EXPECT_EQ(chip.state(), State::Config);
  EXPECT_EQ(chip.read_port(), 0x203);
  EXPECT_EQ(PnpRead(pnp::kCardSelectNumber), 0x81);
  PnpWrite(pnp::kConfigControl, pnp::kWaitForKey);
  EXPECT_EQ(chip.state(), State::WaitForKey);
  EXPECT_EQ(PnpRead(pnp::kCardSelectNumber), 0xFF);
  // The 32 key bytes make a single Key entry. The first and last CSN reads, which returned 0xFF,
  // leave no entry because the chip did not answer them.
  const std::vector<Access> want = {{Access::Write, 0x02, 0x02}, {Access::Key, 0, 0},
                                    {Access::Write, 0x00, 0x80}, {Access::Write, 0x03, 0x81},
                                    {Access::Read, 0x06, 0x81},  {Access::Write, 0x02, 0x02}};
  EXPECT_EQ(chip.traffic(), want);
}

TEST_F(IsaPnpChipTest, OnlyTheChipsOwnKeyAndCsnWakeIt) {
  // The chip must stay in WaitForKey through the standard key, so that the platform's enumeration
  // does not wake it. The wake command that follows has no effect in that state.
  SendKey(kStandardKey);  // the platform's enumeration key
  PnpWrite(pnp::kWake, pnp::kCsn);
  EXPECT_EQ(chip.state(), State::WaitForKey);

  SendKey();
  // After its own key the chip is in Sleep and listens for a CSN; one that is not 0x81 leaves it
  // there.
  PnpWrite(pnp::kWake, 0x01);  // another card's CSN
  EXPECT_EQ(chip.state(), State::Sleep);
  PnpWrite(pnp::kWake, 0x81);
  EXPECT_EQ(chip.state(), State::Config);
}

TEST_F(IsaPnpChipTest, AKeyInterruptedStartsOverAndAKeyAfterNoiseStillCounts) {
  const auto& key = pnp::kInitiationKey;
  for (size_t i = 0; i < 16; ++i) plat.Out8(pnp::kAddressPort, key[i]);
  // The stray byte falls where key[16] was due, so the match is lost and the second half cannot
  // complete it. Those 16 leftover bytes are then the noise in front of the full key sent below.
  plat.Out8(pnp::kAddressPort, 0x00);
  for (size_t i = 16; i < 32; ++i) plat.Out8(pnp::kAddressPort, key[i]);
  EXPECT_EQ(chip.state(), State::WaitForKey);
  SendKey();
  EXPECT_EQ(chip.state(), State::Sleep);
}

TEST_F(IsaPnpChipTest, ProgrammedAudioDeviceIsExposedOnlyOnceActive) {
  Wake();
  PnpWrite(pnp::kLogicalDevice, pnp::kAudioDevice);
  struct RangeRegs {
    uint8_t high, low;
    uint16_t base;
  };
  // Each base is split over two registers, high byte first: 0x220 goes out as 0x02 to 0x60 and
  // 0x20 to 0x61.
  const RangeRegs ranges[5] = {
      {0x60, 0x61, 0x220}, {0x62, 0x63, 0x604}, {0x64, 0x65, 0x388}, {0x66, 0x67, 0x330}, {0x68, 0x69, 0x370}};
  for (const RangeRegs& r : ranges) {
    PnpWrite(r.high, uint8_t(r.base >> 8));
    PnpWrite(r.low, uint8_t(r.base));
  }
  PnpWrite(pnp::kIrqSelect0, 10);
  PnpWrite(pnp::kIrqSelect1, 5);
  PnpWrite(pnp::kDmaSelect0, 0);
  PnpWrite(pnp::kDmaSelect1, 1);
  // The bases are already programmed, but an inactive device reports 0 for its range.
  EXPECT_EQ(chip.FunctionBase(Range::Sb), 0);
  int activations = 0;
  // The callback counts activations of device 0 alone, so one for the other device would not
  // satisfy the check.
  chip.on_activate = [&](int device) { activations += device == 0; };
  PnpWrite(pnp::kActivate, 1);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(chip.FunctionBase(Range::Sb), 0x220);
  EXPECT_EQ(chip.FunctionBase(Range::Codec), 0x608);  // programmed 0x604
  EXPECT_EQ(chip.FunctionBase(Range::Fm), 0x388);
  EXPECT_EQ(chip.FunctionBase(Range::Mpu), 0x330);
  EXPECT_EQ(chip.FunctionBase(Range::Control), 0x370);
  EXPECT_EQ(chip.IrqLine(0), 10);
  EXPECT_EQ(chip.IrqLine(1), 5);
  EXPECT_EQ(chip.DmaChannel(0), 0);
  EXPECT_EQ(chip.DmaChannel(1), 1);
  // The registers still read 0x604 as written. The offset of 4 appears in FunctionBase and not in
  // the stored value.
  EXPECT_EQ(PnpRead(0x62), 0x06);
  EXPECT_EQ(PnpRead(0x63), 0x04);
  EXPECT_EQ(PnpRead(pnp::kActivate), 1);
  EXPECT_EQ(chip.GamePortBase(), 0);
}

// The offset seen for 0x604 is not added to every codec base: 0x530 comes back unchanged.
TEST_F(IsaPnpChipTest, OtherCodecBasesDecodeAsProgrammed) {
  Wake();
  PnpWrite(pnp::kLogicalDevice, 0);
  PnpWrite(0x62, 0x05);
  PnpWrite(0x63, 0x30);
  PnpWrite(pnp::kActivate, 1);
  EXPECT_EQ(chip.FunctionBase(Range::Codec), 0x530);
}

TEST_F(IsaPnpChipTest, GamePortDeviceHasOneRangeAndNoLines) {
  Wake();
  PnpWrite(pnp::kLogicalDevice, pnp::kGamePortDevice);
  PnpWrite(0x60, 0x02);
  PnpWrite(0x61, 0x01);
  PnpWrite(0x62, 0x05);  // not implemented on this device
  PnpWrite(pnp::kIrqSelect0, 5);
  PnpWrite(pnp::kActivate, 1);
  EXPECT_EQ(chip.GamePortBase(), 0x201);
  EXPECT_EQ(chip.device(1).io_base[1], 0);
  EXPECT_EQ(chip.device(1).irq[0], 0);
  // The two errors are the writes to 0x62 and to the interrupt select, neither of which this
  // device implements. Both are dropped, as the zeros above show.
  EXPECT_EQ(chip.guest_errors(), 2u);
}

TEST_F(IsaPnpChipTest, RegistersAreWrittenOnlyInConfiguration) {
  SendKey();
  PnpWrite(pnp::kLogicalDevice, 0);
  PnpWrite(pnp::kActivate, 1);  // asleep: not taken
  EXPECT_FALSE(chip.device(0).active);
  PnpWrite(pnp::kWake, pnp::kCsn);
  PnpWrite(pnp::kActivate, 1);
  EXPECT_TRUE(chip.device(0).active);
  // Resetting the devices clears the activation but keeps the chip in Config, unlike a power-on
  // reset, which returns it to WaitForKey.
  PnpWrite(pnp::kConfigControl, pnp::kResetDevices);
  EXPECT_FALSE(chip.device(0).active);
  EXPECT_EQ(chip.state(), State::Config);
}

TEST_F(IsaPnpChipTest, PowerOnResetReturnsToWaitForKeyWithNothingProgrammed) {
  Wake();
  PnpWrite(pnp::kActivate, 1);
  chip.PowerOnReset();
  EXPECT_EQ(chip.state(), State::WaitForKey);
  EXPECT_FALSE(chip.device(0).active);
  EXPECT_EQ(chip.read_port(), 0);
  EXPECT_EQ(plat.In8(kReadPort), 0xFF);
}

// Every register a logical device implements, with the bits that read back (the activate
// register keeps bit 0 only).
struct DeviceRegister {
  // kept is the mask applied to a written value to predict the read-back. With 0x01, writing 0xA6
  // reads back 0 and 0xA7 reads back 1.
  uint8_t device, index, kept;
};
constexpr DeviceRegister kImplemented[] = {
    {0, 0x30, 0x01}, {0, 0x60, 0xFF}, {0, 0x61, 0xFF}, {0, 0x62, 0xFF}, {0, 0x63, 0xFF},
    {0, 0x64, 0xFF}, {0, 0x65, 0xFF}, {0, 0x66, 0xFF}, {0, 0x67, 0xFF}, {0, 0x68, 0xFF},
    {0, 0x69, 0xFF}, {0, 0x70, 0xFF}, {0, 0x71, 0xFF}, {0, 0x72, 0xFF}, {0, 0x73, 0xFF},
    {0, 0x74, 0xFF}, {0, 0x75, 0xFF}, {1, 0x30, 0x01}, {1, 0x60, 0xFF}, {1, 0x61, 0xFF},
};

TEST_F(IsaPnpChipTest, RandomTrafficThenResetLeavesTheDocumentedStateAndLegalWritesReadBack) {
  std::mt19937 rng(5);
  const uint16_t ports[] = {pnp::kAddressPort, pnp::kWriteDataPort, kReadPort};
  for (int round = 0; round < 200; ++round) {
    // Random bytes have practically no chance of forming the 32-byte key, so without this the chip
    // would hardly ever reach configuration and its registers would go untested.
    if (round % 4 == 0) {  // spend time inside the configuration state too, on either device
      Wake();
      PnpWrite(pnp::kLogicalDevice, uint8_t(rng() % 2));
    }
    for (int i = 0; i < 100; ++i) {
      const uint16_t port = ports[rng() % 3];
      if (rng() % 3) {
        // Half the addresses name a register a device implements.
        const bool aimed = port == pnp::kAddressPort && rng() % 2;
        plat.Out8(port, aimed ? kImplemented[rng() % std::size(kImplemented)].index : uint8_t(rng()));
      } else {
        plat.In8(port);
        // A random write to register 0 can move the read port away from kReadPort, so the port in
        // use at this moment is read as well.
        plat.In8(chip.read_port());
      }
    }
  }
  // The traffic left something programmed, so the reset below has work to do.
  const auto programmed = [](const hw::IsaPnpChip::LogicalDevice& ld) {
    return ld.active || ld.io_base != decltype(ld.io_base){} || ld.irq != decltype(ld.irq){} ||
           ld.dma != decltype(ld.dma){};
  };
  // Without this check the reset could pass by finding everything at zero already.
  ASSERT_TRUE(programmed(chip.device(0)) || programmed(chip.device(1)));

  chip.PowerOnReset();
  EXPECT_EQ(chip.state(), State::WaitForKey);
  EXPECT_EQ(chip.read_port(), 0);
  EXPECT_EQ(plat.In8(kReadPort), 0xFF);
  for (int n = 0; n < 2; ++n) {
    EXPECT_FALSE(chip.device(n).active) << n;
    EXPECT_EQ(chip.device(n).io_base, (std::array<uint16_t, 8>{})) << n;
    EXPECT_EQ(chip.device(n).irq, (std::array<uint8_t, 4>{})) << n;
    EXPECT_EQ(chip.device(n).dma, (std::array<uint8_t, 2>{})) << n;
  }

  Wake();
  ASSERT_EQ(chip.state(), State::Config);
  EXPECT_EQ(PnpRead(pnp::kLogicalDevice), 0);
  // Errors from the random phase are outside this check; the legal accesses from here on must add
  // none.
  const uint32_t errors = chip.guest_errors();
  std::vector<uint8_t> want(std::size(kImplemented), 0);  // everything reads 0 after the reset
  const auto expect_all = [&](int step) {
    for (size_t k = 0; k < want.size(); ++k) {
      const DeviceRegister& r = kImplemented[k];
      // Registers 0x30, 0x60 and 0x61 exist on both devices, so the device has to be selected
      // before each read. Reading the selection back shows which one answers.
      PnpWrite(pnp::kLogicalDevice, r.device);
      EXPECT_EQ(PnpRead(pnp::kLogicalDevice), r.device) << "step " << step;
      EXPECT_EQ(PnpRead(r.index), want[k])
          << "device " << int(r.device) << " register " << std::hex << int(r.index) << std::dec << " step " << step;
    }
    EXPECT_EQ(PnpRead(pnp::kCardSelectNumber), 0x81) << "step " << step;
  };
  expect_all(0);
  for (int step = 1; step <= 2000; ++step) {
    const size_t k = rng() % want.size();
    const DeviceRegister& r = kImplemented[k];
    const uint8_t value = uint8_t(rng());
    PnpWrite(pnp::kLogicalDevice, r.device);
    PnpWrite(r.index, value);
    want[k] = value & r.kept;
    // The full sweep covers all 20 registers, so a write that spilled into a neighbour or into the
    // other device shows up here, unless a later write to that register hid it.
    if (step % 200 == 0) expect_all(step);  // a write reaches its own register and no other
  }
  EXPECT_EQ(chip.guest_errors(), errors);
}

}  // namespace
