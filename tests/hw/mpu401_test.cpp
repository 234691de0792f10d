// The MPU-401 model through its ports, as a driver or a DOS program reaches it: the command
// handshakes, UART output with the wire time of each byte, the input FIFO, the interrupt on the
// line the routing register selects, and the three fault switches.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hw/chip_routing.h"
#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/mpu401.h"
#include "tests/support/bare_pc.h"

namespace {

constexpr uint16_t kBase = 0x330;
constexpr uint16_t kData = kBase, kStatus = kBase + 1;
constexpr uint16_t kControlBase = 0x370;
constexpr int kCodecLine = 10, kOtherLine = 5;

struct MpuRig : rig::BarePc {
  hw::ControlBlock control{plat.bus, kControlBase};
  hw::ChipRouting routing{&pic};
  hw::Mpu401 mpu{plat.bus, plat.clock, kBase};

  MpuRig() {
    routing.RouteByControl(&control, kCodecLine, kOtherLine);
    mpu.ConnectIrq(&routing.output(hw::ChipRouting::Function::Mpu401));
  }

  void Routing(uint8_t value) { Out(kControlBase, 0x03), Out(kControlBase + 1, value); }
  // A command and its acknowledgement, as the driver polls for it; false when none came.
  bool Command(uint8_t command) {
    Out(kStatus, command);
    for (int i = 0; i < 100; ++i)
      if (!(In(kStatus) & 0x80)) return In(kData) == 0xFE;
    return false;
  }
  uint16_t Lines() const { return routing.lines(hw::ChipRouting::Function::Mpu401); }
  bool LineHigh(int line) const { return Lines() & (1u << line); }
};

TEST(Mpu401, ResetAndUartCommandsAreEachAcknowledged) {
  MpuRig r;
  EXPECT_EQ(r.In(kStatus), 0x80);  // nothing to read, ready
  EXPECT_FALSE(r.mpu.uart_mode());
  EXPECT_TRUE(r.Command(0xFF));
  EXPECT_FALSE(r.mpu.uart_mode());
  EXPECT_TRUE(r.Command(0x3F));
  EXPECT_TRUE(r.mpu.uart_mode());
  EXPECT_EQ(r.In(kStatus), 0x80);
  // In UART mode only the reset is a command: 0x3F is ignored, the reset acknowledged.
  r.Out(kStatus, 0x3F);
  EXPECT_EQ(r.In(kStatus), 0x80);
  EXPECT_TRUE(r.Command(0xFF));
  EXPECT_FALSE(r.mpu.uart_mode());
  EXPECT_EQ(r.mpu.commands(), (std::vector<uint8_t>{0xFF, 0x3F, 0x3F, 0xFF}));
}

// Each byte keeps the transmitter busy for 320 us (ten bits at 31250 baud): a program that polls
// bit 6 sends one byte per wire time; a byte written while busy is lost.
TEST(Mpu401, UartBytesGoOutOnePerWireTime) {
  MpuRig r;
  ASSERT_TRUE(r.Command(0xFF));
  ASSERT_TRUE(r.Command(0x3F));
  r.Out(kData, 0x90);
  ASSERT_EQ(r.mpu.sent().size(), 1u);
  const uint64_t sent = r.mpu.sent()[0].at_us;  // a port access takes 1 us, then reaches the device
  EXPECT_EQ(sent, r.plat.clock.now_us());
  EXPECT_EQ(r.In(kStatus) & 0x40, 0x40);
  r.plat.clock.AdvanceTo(sent + hw::mpu401::kByteWireUs - 2);
  EXPECT_EQ(r.In(kStatus) & 0x40, 0x40);  // 319 us after the write
  EXPECT_EQ(r.In(kStatus) & 0x40, 0x00);  // 320 us
  r.Out(kData, 0x3C);
  r.Out(kData, 0x40);  // 1 us later: lost
  EXPECT_EQ(r.mpu.guest_errors(), 1u);
  ASSERT_EQ(r.mpu.sent().size(), 2u);
  EXPECT_EQ(r.mpu.sent()[1].at_us - sent, hw::mpu401::kByteWireUs + 1);
  EXPECT_EQ(r.mpu.sent_bytes(), (std::vector<uint8_t>{0x90, 0x3C}));
}

TEST(Mpu401, DataBytesInCommandModeAreLost) {
  MpuRig r;
  r.Out(kData, 0x90);
  EXPECT_TRUE(r.mpu.sent().empty());
  EXPECT_EQ(r.mpu.guest_errors(), 1u);
}

TEST(Mpu401, InputFillsTheFifoInOrderAndAnEmptyReadRepeatsTheLastByte) {
  MpuRig r;
  ASSERT_TRUE(r.Command(0x3F));
  const std::vector<uint8_t> in = {0x90, 0x40, 0x7F};
  r.mpu.ReceiveMidi(in);
  std::vector<uint8_t> got;
  while (!(r.In(kStatus) & 0x80)) got.push_back(r.In(kData));
  EXPECT_EQ(got, in);
  EXPECT_EQ(r.In(kData), 0x7F);
  // 64 bytes fit; more are lost.
  std::vector<uint8_t> many(70, 0x55);
  r.mpu.ReceiveMidi(many);
  EXPECT_EQ(r.mpu.input_pending(), hw::mpu401::kInputFifoBytes);
  EXPECT_EQ(r.mpu.guest_errors(), 6u);
  // A reset drops pending input: only its acknowledgement is left.
  r.Out(kStatus, 0xFF);
  EXPECT_EQ(r.mpu.input_pending(), 1u);
  EXPECT_EQ(r.In(kData), 0xFE);
}

// Control register 3 selects the line: bit 2 the codec's, bit 6 the other, neither none. The
// line is high while the FIFO holds data and falls when the last byte is read.
TEST(Mpu401, InterruptFollowsTheRoutingRegister) {
  struct Case {
    uint8_t routing;
    bool codec_line, other_line;
  };
  const Case cases[] = {{0x00, false, false}, {0x04, true, false}, {0x40, false, true},
                        {0x44, true, true},   {0xBB, false, false}, {0x61, false, true}};
  for (const Case& c : cases) {
    MpuRig r;
    r.Routing(c.routing);
    const uint8_t byte = 0xF8;
    r.mpu.ReceiveMidi({&byte, 1});
    EXPECT_EQ(r.LineHigh(kCodecLine), c.codec_line) << std::hex << int(c.routing);
    EXPECT_EQ(r.LineHigh(kOtherLine), c.other_line) << std::hex << int(c.routing);
    r.In(kData);
    EXPECT_EQ(r.Lines(), 0) << std::hex << int(c.routing);
  }
}

// The line reaches the 8259: an unmasked other line shows in the master's request register.
TEST(Mpu401, RaisedLineReachesThePic) {
  MpuRig r;
  r.Routing(0x40);
  const uint8_t byte = 0x90;
  r.mpu.ReceiveMidi({&byte, 1});
  EXPECT_TRUE(r.pic.irr(0) & (1u << kOtherLine));
}

// The first-generation port codes the line in bits 2-4 of its register 3.
TEST(Mpu401, FirstGenerationLineCodes) {
  struct Case {
    uint8_t reg3;
    int line;  // -1: none
  };
  const Case cases[] = {{0x00, -1}, {0x04, 5}, {0x08, 7}, {0x0C, 9}, {0x10, 10}, {0x14, -1}, {0x1C, -1}, {0x86, 5}};
  for (const Case& c : cases) {
    rig::BarePc pc;
    hw::FirstGenPort port{pc.plat.bus};
    hw::ChipRouting routing{&pc.pic};
    hw::Mpu401 mpu{pc.plat.bus, pc.plat.clock, kBase};
    routing.RouteByFirstGen(&port);
    mpu.ConnectIrq(&routing.output(hw::ChipRouting::Function::Mpu401));
    port.set_reg(3, c.reg3);
    const uint8_t byte = 0x90;
    mpu.ReceiveMidi({&byte, 1});
    EXPECT_EQ(routing.lines(hw::ChipRouting::Function::Mpu401), c.line < 0 ? 0 : 1u << c.line) << std::hex << int(c.reg3);
  }
}

TEST(Mpu401, AbsentAnswersNothing) {
  MpuRig r;
  r.Routing(0x44);
  r.mpu.faults().absent = true;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.In(kStatus), 0xFF);
  EXPECT_FALSE(r.Command(0xFF));
  r.Out(kData, 0x90);
  const uint8_t byte = 0x90;
  r.mpu.ReceiveMidi({&byte, 1});
  EXPECT_EQ(r.In(kData), 0xFF);
  EXPECT_TRUE(r.mpu.sent().empty());
  EXPECT_EQ(r.Lines(), 0);
}

TEST(Mpu401, StuckReportsDataForEverAndHoldsTheLine) {
  MpuRig r;
  r.Routing(0x40);
  r.mpu.faults().stuck = true;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(r.In(kStatus) & 0x80, 0);
    r.In(kData);
  }
  EXPECT_TRUE(r.LineHigh(kOtherLine));
}

TEST(Mpu401, BusyNeverTakesAByte) {
  MpuRig r;
  ASSERT_TRUE(r.Command(0x3F));
  r.mpu.faults().busy = true;
  r.plat.clock.Advance(100000);
  EXPECT_EQ(r.In(kStatus), 0xC0);
  r.Out(kData, 0x90);
  EXPECT_TRUE(r.mpu.sent().empty());
}

TEST(Mpu401, RandomTrafficThenResetAndAHandshakeThatWorks) {
  MpuRig r;
  r.Routing(0x40);
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = uint16_t(kBase + rng() % 2);
    switch (rng() % 4) {
      case 0: r.In(port); break;
      case 1: {
        const uint8_t b = uint8_t(rng());
        r.mpu.ReceiveMidi({&b, 1});
        break;
      }
      default: r.Out(port, uint8_t(rng())); break;
    }
    if (rng() % 8 == 0) r.plat.clock.Advance(rng() % 400);
  }
  r.mpu.PowerOnReset();
  EXPECT_FALSE(r.mpu.uart_mode());
  EXPECT_EQ(r.mpu.input_pending(), 0u);
  EXPECT_EQ(r.Lines(), 0);
  EXPECT_EQ(r.In(kStatus), 0x80);
  // Legal use after the reset: no guest error, every byte sent.
  const uint32_t errors = r.mpu.guest_errors();
  r.mpu.ClearSent();
  ASSERT_TRUE(r.Command(0xFF));
  ASSERT_TRUE(r.Command(0x3F));
  std::vector<uint8_t> want;
  for (int i = 0; i < 50; ++i) {
    while (r.In(kStatus) & 0x40) {
    }
    const uint8_t b = uint8_t(rng());
    r.Out(kData, b);
    want.push_back(b);
  }
  EXPECT_EQ(r.mpu.sent_bytes(), want);
  EXPECT_EQ(r.mpu.guest_errors(), errors);
}

}  // namespace
