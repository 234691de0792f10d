// The chip's interrupt routing as the board wires it: when a function's request moves between
// lines, what re-wiring does to the lines already driven, and lines that do not exist.
#include <gtest/gtest.h>

#include <cstdint>

#include "hw/chip_routing.h"
#include "hw/control_block.h"
#include "hw/mpu401.h"
#include "tests/support/bare_pc.h"

namespace {

constexpr uint16_t kMpuBase = 0x330, kControlBase = 0x370;
constexpr auto kMpu = hw::ChipRouting::Function::Mpu401;

struct RoutingRig : rig::BarePc {
  hw::ControlBlock control{plat.bus, kControlBase};
  hw::ChipRouting routing{&pic};
  hw::Mpu401 mpu{plat.bus, plat.clock, kMpuBase};

  RoutingRig() {
    routing.RouteByControl(&control, 10, 5);
    mpu.ConnectIrq(&routing.output(kMpu));
  }
  void Routing(uint8_t value) {
    Out(kControlBase, hw::ctl::kIrqRouting), Out(kControlBase + 1, value);
  }
  void Request() {
    const uint8_t byte = 0x90;
    mpu.ReceiveMidi({&byte, 1});
  }
};

// The routing is sampled when the function sets its output: a new routing register value moves
// the request at the MPU-401's next port access, not before.
TEST(ChipRouting, ARoutingChangeMovesTheRequestAtTheFunctionsNextAccess) {
  RoutingRig r;
  r.Routing(hw::kRouteMpuPrimary);
  r.Request();
  EXPECT_EQ(r.routing.lines(kMpu), 1u << 10);
  r.Routing(hw::kRouteMpuOther);
  EXPECT_EQ(r.routing.lines(kMpu), 1u << 10);
  r.In(kMpuBase + 1);  // the status read: the MPU-401 sets its output again
  EXPECT_EQ(r.routing.lines(kMpu), 1u << 5);
  EXPECT_EQ(r.pic.irr(0) & (1u << 5), 1u << 5);
}

// Wiring anew (the configuration gives other lines) lowers what was driven and drives the new
// line at once; a line outside 0-15 drives nothing.
TEST(ChipRouting, RewiringMovesAHeldRequestAtOnce) {
  RoutingRig r;
  r.Routing(hw::kRouteMpuPrimary);
  r.Request();
  ASSERT_EQ(r.routing.lines(kMpu), 1u << 10);
  r.routing.RouteByControl(&r.control, 11, 5);
  EXPECT_EQ(r.routing.lines(kMpu), 1u << 11);
  r.routing.RouteByControl(&r.control, 16, 5);
  EXPECT_EQ(r.routing.lines(kMpu), 0u);
  r.Routing(hw::kRouteMpuPrimary | hw::kRouteMpuOther);
  r.In(kMpuBase + 1);
  EXPECT_EQ(r.routing.lines(kMpu), 1u << 5);
  r.In(kMpuBase);  // the byte is read: the request ends
  EXPECT_EQ(r.routing.lines(kMpu), 0u);
}

}  // namespace
