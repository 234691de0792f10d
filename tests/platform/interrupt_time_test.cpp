// The interrupt flag, delivery points, simulated time and global time-outs.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/system_time.h"
#include "platform/vmm.h"

namespace {

using namespace platform;

// A line that a test raises and the acceptor acknowledges, as an interrupt controller would.
struct Line {
  explicit Line(Platform& plat) : plat(plat) {
    plat.cpu.set_interrupt_acceptor([this] {
      this->plat.cpu.SetIntr(false);
      taken.push_back(this->plat.bus.accesses());
    });
  }
  void Raise() { plat.cpu.SetIntr(true); }
  Platform& plat;
  std::vector<uint64_t> taken;  // bus access count at each delivery
};

TEST(Interrupts, DeliveredWhenTheFlagIsSetNotBefore) {
  Platform plat;
  Line line(plat);
  plat.cpu.Cli();
  line.Raise();
  plat.bus.In8(0x80);
  plat.memory.Map(0x1000, 0x1000, 1);
  plat.memory.Write8(0x1000, 1);  // a memory access is never a delivery point
  EXPECT_TRUE(line.taken.empty());
  plat.cpu.Sti();
  ASSERT_EQ(line.taken.size(), 1u);
  EXPECT_EQ(line.taken[0], 1u);  // taken at the Sti, after the one port access
}

TEST(Interrupts, GuardRestoresTheCallersFlag) {
  Platform plat;
  Line line(plat);
  {
    InterruptGuard g(plat.cpu);
    line.Raise();
    plat.bus.Out8(0x80, 0);
    {
      InterruptGuard inner(plat.cpu);
    }
    EXPECT_FALSE(plat.cpu.interrupts_enabled());  // the inner guard found them disabled
    EXPECT_TRUE(line.taken.empty());
  }
  EXPECT_TRUE(plat.cpu.interrupts_enabled());
  EXPECT_EQ(line.taken.size(), 1u);
}

// A fault raised by an interrupt taken as a guard restores the flag cannot leave the
// destructor; it comes out of the next delivery point, once, instead of ending the process.
TEST(Interrupts, AFaultTakenInAGuardsRestoreComesOutOfTheNextDeliveryPoint) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "InterruptGuard" : "FlagsKept");
    Platform plat;
    int taken = 0;
    plat.cpu.set_interrupt_acceptor([&] {
      ++taken;
      plat.cpu.SetIntr(false);
      throw MemoryFault("fault at interrupt time");
    });
    if (kind == 0) {
      InterruptGuard guard(plat.cpu);
      plat.cpu.SetIntr(true);
    } else {
      FlagsKept kept(plat.cpu);
      plat.cpu.Cli();
      plat.cpu.SetIntr(true);
    }
    EXPECT_EQ(taken, 1);
    EXPECT_THROW(plat.bus.In8(0x80), MemoryFault);
    EXPECT_NO_THROW(plat.bus.In8(0x80));
  }
}

TEST(Interrupts, ArmedAtTheNthPortAccessIsTakenRightAfterIt) {
  Platform plat;
  Line line(plat);
  plat.cpu.ArmAtPortAccess(3, [&] { line.Raise(); });
  for (int i = 0; i < 5; ++i) plat.bus.In8(0x80);
  EXPECT_EQ(line.taken, std::vector<uint64_t>{3});
}

TEST(Interrupts, ArmedAtANamedPoint) {
  Platform plat;
  Line line(plat);
  plat.cpu.ArmAtNamedPoint("between-stores", [&] { line.Raise(); }, 2);
  plat.cpu.NamedPoint("between-stores");
  EXPECT_TRUE(line.taken.empty());
  plat.cpu.NamedPoint("elsewhere");
  plat.cpu.NamedPoint("between-stores");
  EXPECT_EQ(line.taken.size(), 1u);
}

TEST(Time, PortAccessCostsOneMicrosecondAndTimeReadsAQuantum) {
  Platform plat;
  for (int i = 0; i < 1000; ++i) plat.bus.In8(0x80);
  EXPECT_EQ(plat.clock.now_us(), 1000u);
  EXPECT_EQ(plat.time.GetSystemTime(), 1u);
  EXPECT_EQ(plat.clock.now_us(), 1000u + SystemTime::kTimeReadQuantumUs);
  // A busy wait on the system time ends. The start is read at 1020 us (1 ms); the loop's reads
  // at 1030, 1040, ... us stay below 251 ms until 251000 us.
  const uint32_t start = plat.time.GetSystemTime();
  int reads = 0;
  while (plat.time.GetSystemTime() - start < 250) ++reads;
  EXPECT_EQ(reads, int((251000 - 1030) / SystemTime::kTimeReadQuantumUs));
}

TEST(Time, DeviceEventsFireInTimeOrderAsTimePasses) {
  Platform plat;
  std::vector<int> order;
  plat.clock.Schedule(30, [&] { order.push_back(3); });
  plat.clock.Schedule(10, [&] { order.push_back(1); });
  const auto cancelled = plat.clock.Schedule(20, [&] { order.push_back(99); });
  plat.clock.Schedule(10, [&] { order.push_back(2); });  // same time: in scheduling order
  plat.clock.Cancel(cancelled);
  for (int i = 0; i < 25; ++i) plat.bus.In8(0x80);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  plat.clock.Advance(10);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TimeOuts, FireInDueOrderOnlyWithInterruptsEnabled) {
  Platform plat;
  plat.vmm.CreateVmRecord(true);
  std::vector<std::pair<uint32_t, uint32_t>> fired;  // (reference, ms late)
  const uint32_t cb = plat.code.Register("TimeOut", [&](Regs& r) { fired.push_back({r.edx, r.ecx}); });
  plat.time.SetGlobalTimeOut(5, cb, 0xB);
  plat.time.SetGlobalTimeOut(1, cb, 0xA);
  const uint32_t c = plat.time.SetGlobalTimeOut(3, cb, 0xC);
  plat.time.SetGlobalTimeOut(5, cb, 0xD);  // ties keep the order they were set in
  EXPECT_NE(c, 0u);
  plat.time.CancelTimeOut(c);
  plat.cpu.Cli();
  plat.clock.Advance(8000);
  plat.bus.In8(0x80);
  EXPECT_TRUE(fired.empty());
  plat.cpu.Sti();
  EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{0xA, 7}, {0xB, 3}, {0xD, 3}}));
  EXPECT_EQ(plat.time.timeouts_pending(), 0u);
}

}  // namespace
