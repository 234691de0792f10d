// The board's configuration device under traffic it does not expect: random index and data
// writes (half of them the enter key, so the device spends much of the run inside its mode) and
// reads, after which a power-on reset must leave it as it powers on.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "hw/board_config.h"
#include "platform/platform.h"
#include "platform/port_bus.h"

namespace {

constexpr uint16_t kIndex = hw::board::kDefaultBase, kData = kIndex + 1;

TEST(BoardConfig, RandomTrafficThenResetLeavesThePowerOnState) {
  platform::Platform plat{16u << 20};
  hw::BoardConfig board{plat.bus};
  std::mt19937 rng(12345);
  bool entered = false;
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = uint16_t(kIndex + rng() % 2);
    plat.bus.Out8(port, rng() % 2 ? hw::board::kEnterKey : uint8_t(rng()));
    plat.bus.In8(port);
    entered = entered || board.configuring();
  }
  ASSERT_TRUE(entered) << "the traffic never reached the configuration mode";

  board.PowerOnReset();
  EXPECT_FALSE(board.configuring());
  for (int device = 0; device < hw::board::kLogicalDevices; ++device)
    for (int index = 0; index < 256; ++index)
      ASSERT_EQ(board.reg(uint8_t(device), uint8_t(index)), 0) << device << " " << index;
  // Outside the mode it claims no read, and one enter key after the reset is not yet two.
  EXPECT_EQ(plat.bus.In8(kIndex), 0xFF);
  plat.bus.Out8(kIndex, hw::board::kEnterKey);
  EXPECT_FALSE(board.configuring());
  plat.bus.Out8(kIndex, hw::board::kEnterKey);
  EXPECT_TRUE(board.configuring());
  plat.bus.Out8(kIndex, hw::board::kLogicalDeviceSelect);
  EXPECT_EQ(plat.bus.In8(kData), 0) << "logical device 0 selected";
}

}  // namespace
