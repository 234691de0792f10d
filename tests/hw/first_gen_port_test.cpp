// The first-generation configuration port: the access-byte lock and its registers.
#include "hw/first_gen_port.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/platform.h"

namespace {

using Access = hw::FirstGenPort::Access;
constexpr uint16_t kPort = hw::first_gen::kDefaultBase;

// Every test starts with its own platform and port, whose registers 1 to 4 hold 0x84, 0x11, 0x22
// and 0x33. plat must stay declared before port, because port's initializer uses plat.bus.
class FirstGenPortTest : public testing::Test {
 protected:
  // Both helpers send the whole sequence every time: access byte, index, then one access at kPort
  // + 1. One selection covers a single data access, so nothing can be left out on a second call.
  uint8_t Read(uint8_t index) {
    plat.Out8(kPort, hw::first_gen::kAccessByte);
    plat.Out8(kPort, index);
    return plat.In8(kPort + 1);
  }
  void Write(uint8_t index, uint8_t value) {
    plat.Out8(kPort, hw::first_gen::kAccessByte);
    plat.Out8(kPort, index);
    plat.Out8(kPort + 1, value);
  }
  platform::Platform plat;
  hw::FirstGenPort port{plat.bus, kPort, {0x84, 0x11, 0x22, 0x33}};
};

TEST_F(FirstGenPortTest, AccessByteThenIndexReachesEachRegister) {
  EXPECT_EQ(Read(1), 0x84);
  EXPECT_EQ(Read(4), 0x33);
  Write(2, 0x6A);
  EXPECT_EQ(port.reg(2), 0x6A);
  const std::vector<Access> want = {{1, 0x84, false}, {4, 0x33, false}, {2, 0x6A, true}};
  EXPECT_EQ(port.traffic(), want);
  EXPECT_EQ(port.guest_errors(), 0u);
}

TEST_F(FirstGenPortTest, AccessesThatBreakTheProtocolAreDropped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> index_writes;
  };
  const Case cases[] = {
      {"no access byte", {2}},
      {"wrong access byte", {uint8_t(hw::first_gen::kAccessByte ^ 1), 2}},
      {"index 0", {hw::first_gen::kAccessByte, 0}},
      {"index 5", {hw::first_gen::kAccessByte, 5}},
      {"access byte without index", {hw::first_gen::kAccessByte}},
  };
  // The reset before each case stops a half-finished sequence from leaking into the next. Register
  // 2 should still hold its reset value 0x11, not 0x55.
  for (const Case& c : cases) {
    port.PowerOnReset();
    port.ClearTraffic();
    for (uint8_t v : c.index_writes) plat.Out8(kPort, v);
    plat.Out8(kPort + 1, 0x55);
    EXPECT_EQ(port.reg(2), 0x11) << c.what;
    EXPECT_TRUE(port.traffic().empty()) << c.what;
  }
}

TEST_F(FirstGenPortTest, ASelectionServesOneDataAccess) {
  plat.Out8(kPort, hw::first_gen::kAccessByte);
  plat.Out8(kPort, 3);
  EXPECT_EQ(plat.In8(kPort + 1), 0x22);
  EXPECT_EQ(plat.In8(kPort + 1), 0xFF);  // locked again
  plat.Out8(kPort + 1, 0x00);
  EXPECT_EQ(port.reg(3), 0x22);
  // The second read and the write of 0x00 both came after the selection was used up, and each
  // counts as one error.
  EXPECT_EQ(port.guest_errors(), 2u);
}

TEST_F(FirstGenPortTest, AbsentPortFloatsAndKeepsNothing) {
  port.set_absent(true);
  EXPECT_EQ(Read(4), 0xFF);
  Write(1, 0x00);
  EXPECT_EQ(port.reg(1), 0x84);
  EXPECT_TRUE(port.traffic().empty());
}

TEST_F(FirstGenPortTest, PowerOnResetRestoresTheResetValuesAndLocks) {
  Write(1, 0x00);
  // Register 1 is left selected with its data access unspent. If the reset kept that selection,
  // the 0x77 below would land in the register.
  plat.Out8(kPort, hw::first_gen::kAccessByte);
  plat.Out8(kPort, 1);
  port.PowerOnReset();
  plat.Out8(kPort + 1, 0x77);
  EXPECT_EQ(port.reg(1), 0x84);
}

TEST_F(FirstGenPortTest, RandomTrafficThenResetLeavesTheResetValuesAndLegalAccessesReadBack) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t p = uint16_t(kPort + rng() % 2);
    // Plain random bytes would hit the access byte about once in 256 writes and rarely open the
    // lock, so at least a quarter of the values are forced to it.
    const uint8_t v = (rng() % 4 == 0) ? hw::first_gen::kAccessByte : uint8_t(rng());
    if (rng() % 3) {
      plat.Out8(p, v);
    } else {
      plat.In8(p);
    }
  }
  // The random writes may have changed register 1, so the comparison is with the model's current
  // value, not a constant.
  EXPECT_EQ(Read(1), port.reg(1));

  port.PowerOnReset();
  plat.Out8(kPort + 1, 0x77);  // locked: dropped
  uint8_t want[4] = {0x84, 0x11, 0x22, 0x33};
  for (uint8_t i = 1; i <= 4; ++i) EXPECT_EQ(port.reg(i), want[i - 1]) << int(i);

  // Legal accesses only: each register reads back what was last written to it, and the lock
  // never sees a fault.
  port.ClearTraffic();
  // The random phase and the dropped write above may have counted errors, so the legal accesses
  // are judged against this baseline.
  const uint32_t errors = port.guest_errors();
  std::vector<Access> traffic;
  for (int i = 0; i < 5000; ++i) {
    const uint8_t index = uint8_t(1 + rng() % 4);
    if (rng() % 2) {
      const uint8_t value = uint8_t(rng());
      Write(index, value);
      // want is indexed from 0 and the registers from 1. It starts from the reset values, so a
      // register read before its first write is checked too.
      want[index - 1] = value;
      traffic.push_back({index, value, true});
    } else {
      ASSERT_EQ(Read(index), want[index - 1]) << "access " << i;
      traffic.push_back({index, want[index - 1], false});
    }
  }
  EXPECT_EQ(port.guest_errors(), errors);
  EXPECT_EQ(port.traffic(), traffic);
}

}  // namespace
