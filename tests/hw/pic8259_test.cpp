// The 8259A pair through its ports: initialization, priority, cascade, EOIs, masks, spurious
// interrupts, register reads and triggering.
#include <gtest/gtest.h>

#include <random>

#include "hw/pic8259.h"
#include "platform/cpu.h"
#include "platform/interrupt_ack.h"
#include "platform/platform.h"
#include "platform/port_bus.h"

namespace {

using hw::Pic8259Pair;

struct PicRig {
  platform::Platform plat;
  Pic8259Pair pic{plat.bus, plat.cpu, plat.intack};

  void Out(uint16_t port, uint8_t v) { plat.bus.Out8(port, v); }
  uint8_t In(uint16_t port) { return plat.bus.In8(port); }
  // The AT's initialization: master vectors 0x08, slave 0x70, slave on IR2, x86 mode.
  void InitAt(uint8_t master_icw4 = 0x01) {
    Out(0x20, 0x11), Out(0x21, 0x08), Out(0x21, 0x04), Out(0x21, master_icw4);
    Out(0xA0, 0x11), Out(0xA1, 0x70), Out(0xA1, 0x02), Out(0xA1, 0x01);
  }
  void Pulse(int line) {
    pic.SetIrq(line, true);
    pic.SetIrq(line, false);
  }
  bool intr() const { return plat.cpu.intr(); }
  uint8_t Inta() { return plat.intack.Acknowledge(); }
  uint8_t ReadIsr(uint16_t base) { return Out(base, 0x0B), In(base); }
  uint8_t ReadIrr(uint16_t base) { return Out(base, 0x0A), In(base); }
};

TEST(Pic8259, NothingIsAssertedBeforeInitializationAndIcw1ClearsTheMask) {
  PicRig r;
  r.pic.SetIrq(3, true);
  EXPECT_FALSE(r.intr());
  r.InitAt();
  EXPECT_EQ(r.In(0x21), 0x00);  // ICW1 cleared IMR
  // ICW1 reset the edge latch: the line held high across it must fall and rise again.
  EXPECT_FALSE(r.intr());
  r.pic.SetIrq(3, false);
  r.pic.SetIrq(3, true);
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x0B);
  EXPECT_EQ(r.pic.guest_errors(), 0u);
}

TEST(Pic8259, HigherPriorityNestsLowerWaitsForTheEoi) {
  PicRig r;
  r.InitAt();
  r.pic.SetIrq(5, true);
  r.pic.SetIrq(3, true);
  EXPECT_EQ(r.Inta(), 0x0B);
  EXPECT_FALSE(r.intr());  // 5 is below the 3 in service
  r.pic.SetIrq(1, true);
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x09);
  EXPECT_EQ(r.ReadIsr(0x20), 0x0A);
  r.Out(0x20, 0x20);  // non-specific EOI ends 1, the highest in service
  EXPECT_EQ(r.ReadIsr(0x20), 0x08);
  EXPECT_FALSE(r.intr());
  r.Out(0x20, 0x20);
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x0D);
}

TEST(Pic8259, SlaveLinesComeThroughTheCascade) {
  PicRig r;
  r.InitAt();
  r.pic.SetIrq(10, true);
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x72);
  EXPECT_EQ(r.ReadIsr(0x20), 0x04);
  EXPECT_EQ(r.ReadIsr(0xA0), 0x04);
  r.pic.SetIrq(10, false);
  r.Out(0xA0, 0x20), r.Out(0x20, 0x20);
  // Line 2 on the bus is the slave's IR1.
  r.pic.SetIrq(2, true);
  EXPECT_EQ(r.ReadIrr(0xA0), 0x02);
  EXPECT_EQ(r.Inta(), 0x71);
}

TEST(Pic8259, WithoutFullyNestedModeTheMasterHoldsBackTheSlave) {
  PicRig r;
  r.InitAt(0x01);
  r.pic.SetIrq(12, true);
  EXPECT_EQ(r.Inta(), 0x74);
  r.pic.SetIrq(9, true);  // outranks 12 on the slave, but the master's IR2 is in service
  EXPECT_FALSE(r.intr());
  r.Out(0xA0, 0x64), r.Out(0x20, 0x62);  // specific EOIs: slave 4, master 2
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x71);
}

TEST(Pic8259, FullyNestedModeLetsAHigherSlaveLineThrough) {
  PicRig r;
  r.InitAt(0x11);
  r.pic.SetIrq(12, true);
  EXPECT_EQ(r.Inta(), 0x74);
  r.pic.SetIrq(9, true);
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x71);
  EXPECT_EQ(r.ReadIsr(0xA0), 0x12);
}

struct EoiCase {
  const char* name;
  std::vector<uint8_t> commands;  // to port 0x20 after lines 1, 3 and 6 are in service
  uint8_t isr_after;
  uint8_t next_vector;  // after raising 1, 3 and 6 again and ending everything in service
};

TEST(Pic8259, EoiKinds) {
  const EoiCase cases[] = {
      {"non-specific ends the highest", {0x20}, 0x48, 0},
      {"specific ends the named line", {0x63}, 0x42, 0},
      {"specific of a line not in service changes nothing", {0x65}, 0x4A, 0},
      {"two non-specific", {0x20, 0x20}, 0x40, 0},
      {"rotate on non-specific makes 1 the lowest", {0xA0}, 0x48, 0x0B},
      {"rotate on specific 3 makes 3 the lowest", {0xE3}, 0x42, 0x0E},
      {"set priority 6 lowest", {0xC6}, 0x4A, 0x09},
      {"no-op", {0x40}, 0x4A, 0},
  };
  for (const EoiCase& c : cases) {
    SCOPED_TRACE(c.name);
    PicRig r;
    r.InitAt();
    r.Out(0x21, 0x00);
    for (int line : {6, 3, 1}) {
      r.pic.SetIrq(line, true);
      r.Inta();
      r.pic.SetIrq(line, false);
    }
    ASSERT_EQ(r.ReadIsr(0x20), 0x4A);
    for (uint8_t cmd : c.commands) r.Out(0x20, cmd);
    EXPECT_EQ(r.ReadIsr(0x20), c.isr_after);
    if (c.next_vector) {
      // Clear everything (specific EOIs leave the rotation alone), then all three at once.
      r.Out(0x20, 0x61), r.Out(0x20, 0x63), r.Out(0x20, 0x66);
      for (int line : {1, 3, 6}) r.pic.SetIrq(line, true);
      EXPECT_EQ(r.Inta(), c.next_vector);
    }
  }
}

TEST(Pic8259, MaskedRequestsWaitInIrrUntilUnmasked) {
  PicRig r;
  r.InitAt();
  r.Out(0x21, 0xFF);
  r.pic.SetIrq(3, true);
  EXPECT_FALSE(r.intr());
  EXPECT_EQ(r.ReadIrr(0x20), 0x08);
  EXPECT_EQ(r.In(0x21), 0xFF);
  r.Out(0x21, 0xF7);
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x0B);
  // A masked slave line stays out, the others on the slave still pass.
  r.Out(0x20, 0x20);
  r.Out(0x21, 0xFB);
  r.Out(0xA1, 0x04);
  r.pic.SetIrq(10, true);
  EXPECT_FALSE(r.intr());
  r.pic.SetIrq(11, true);
  EXPECT_EQ(r.Inta(), 0x73);
}

TEST(Pic8259, ARequestThatFallsBeforeTheAcknowledgeIsSpurious) {
  PicRig r;
  r.InitAt();
  r.pic.SetIrq(4, true);
  EXPECT_TRUE(r.intr());
  r.pic.SetIrq(4, false);
  EXPECT_FALSE(r.intr());
  EXPECT_EQ(r.Inta(), 0x0F);  // IR7's vector
  EXPECT_EQ(r.ReadIsr(0x20), 0x00);
  // A slave request that falls takes the slave's output, and so the master's IR2, with it.
  r.pic.SetIrq(13, true);
  r.pic.SetIrq(13, false);
  EXPECT_EQ(r.Inta(), 0x0F);
  EXPECT_EQ(r.ReadIsr(0xA0), 0x00);
  EXPECT_EQ(r.ReadIsr(0x20), 0x00);
}

TEST(Pic8259, EdgeTriggeredTakesOneRequestPerRisingEdgeLevelTriggeredRepeats) {
  PicRig r;
  r.InitAt();
  r.pic.SetIrq(5, true);
  r.Inta();
  r.Out(0x20, 0x20);
  EXPECT_FALSE(r.intr());  // held high: no new edge
  r.pic.SetIrq(5, false);
  r.pic.SetIrq(5, true);
  EXPECT_TRUE(r.intr());

  PicRig l;
  l.Out(0x20, 0x19), l.Out(0x21, 0x08), l.Out(0x21, 0x04), l.Out(0x21, 0x01);  // LTIM
  l.pic.SetIrq(5, true);
  EXPECT_EQ(l.Inta(), 0x0D);
  l.Out(0x20, 0x20);
  EXPECT_TRUE(l.intr());  // still high: asked again
  l.pic.SetIrq(5, false);
  EXPECT_FALSE(l.intr());
}

TEST(Pic8259, PollGrantsLikeAnAcknowledge) {
  PicRig r;
  r.InitAt();
  r.Out(0x20, 0x0C);
  EXPECT_EQ(r.In(0x20), 0x00);  // nothing pending
  r.pic.SetIrq(6, true);
  r.Out(0x20, 0x0C);
  EXPECT_EQ(r.In(0x20), 0x86);
  EXPECT_EQ(r.ReadIsr(0x20), 0x40);
  EXPECT_EQ(r.In(0x20), 0x40);  // the register choice of OCW3 stays
}

TEST(Pic8259, AutomaticEoiLeavesNothingInService) {
  PicRig r;
  r.InitAt(0x03);
  r.pic.SetIrq(4, true);
  EXPECT_EQ(r.Inta(), 0x0C);
  EXPECT_EQ(r.ReadIsr(0x20), 0x00);
  r.pic.SetIrq(6, true);
  EXPECT_TRUE(r.intr());  // nothing in service blocks 6
}

TEST(Pic8259, SpecialMaskModeLetsLowerLinesInWhileOneIsInService) {
  PicRig r;
  r.InitAt();
  r.pic.SetIrq(1, true);
  r.Inta();
  r.pic.SetIrq(5, true);
  EXPECT_FALSE(r.intr());
  r.Out(0x20, 0x68);  // OCW3: enable special mask mode
  EXPECT_TRUE(r.intr());
  EXPECT_EQ(r.Inta(), 0x0D);
  r.Out(0x20, 0x48);  // and off again
  EXPECT_EQ(r.ReadIsr(0x20), 0x22);
}

TEST(Pic8259, RandomTrafficThenResetAssertsNothingUntilInitializedAndThenVectorsEveryLine) {
  PicRig r;
  std::mt19937 rng(8259);
  const uint16_t ports[] = {0x20, 0x21, 0xA0, 0xA1};
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = ports[rng() % 4];
    if (rng() % 3) {
      r.Out(port, uint8_t(rng()));
    } else {
      r.In(port);
    }
    if (rng() % 5 == 0) r.pic.SetIrq(int(rng() % 16), rng() % 2);
    if (r.intr() && rng() % 2) r.Inta();
  }
  // Whatever the traffic left, the reset also has an initialized pair with line 3 in service.
  for (int line = 0; line < 16; ++line) r.pic.SetIrq(line, false);
  r.InitAt();
  r.pic.SetIrq(3, true);
  ASSERT_EQ(r.Inta(), 0x0B);
  r.pic.SetIrq(3, false);

  r.pic.PowerOnReset();
  EXPECT_FALSE(r.intr());
  for (int line = 0; line < 16; ++line) r.pic.SetIrq(line, true);
  EXPECT_FALSE(r.intr()) << "asserted before its first ICW1";
  for (int line = 0; line < 16; ++line) r.pic.SetIrq(line, false);

  r.InitAt();
  EXPECT_EQ(r.In(0x21), 0x00);
  EXPECT_EQ(r.In(0xA1), 0x00);
  EXPECT_EQ(r.ReadIrr(0x20), 0x00);
  EXPECT_EQ(r.ReadIsr(0x20), 0x00);
  EXPECT_EQ(r.ReadIrr(0xA0), 0x00);
  EXPECT_EQ(r.ReadIsr(0xA0), 0x00);
  // Every line reaches its AT vector (line 2 through the slave's IR1), and the EOIs clear it.
  const uint8_t vectors[16] = {0x08, 0x09, 0x71, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                               0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
  for (int line = 0; line < 16; ++line) {
    r.pic.SetIrq(line, true);
    ASSERT_TRUE(r.intr()) << line;
    EXPECT_EQ(r.Inta(), vectors[line]) << line;
    r.pic.SetIrq(line, false);
    if (vectors[line] >= 0x70) r.Out(0xA0, 0x20);
    r.Out(0x20, 0x20);
    EXPECT_EQ(r.ReadIsr(0x20), 0x00) << line;
    EXPECT_EQ(r.ReadIsr(0xA0), 0x00) << line;
    EXPECT_FALSE(r.intr()) << line;
  }
  // Masks read back as written.
  for (int i = 0; i < 200; ++i) {
    const uint16_t port = (i & 1) ? 0xA1 : 0x21;
    const uint8_t mask = uint8_t(rng());
    r.Out(port, mask);
    EXPECT_EQ(r.In(port), mask) << std::hex << port;
  }
  EXPECT_EQ(r.pic.guest_errors(), 0u);
}

}  // namespace
