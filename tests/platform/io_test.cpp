// The port bus and I/O trapping of virtual machines' port accesses.
#include <gtest/gtest.h>

#include "platform/code_table.h"
#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace {

using namespace platform;

// Tests how port accesses reach devices, first on the bare bus and then through the virtual
// machines' I/O traps. Latch stands in for a chip: it logs each access by offset and answers a
// read with its last written value plus the offset, so a result shows which port was read. The
// Traps fixture builds a handler table over four such ports but leaves installing it to each test,
// because some check what happens before or without it.
struct Latch : PortDevice {
  uint8_t Read(uint16_t offset) override {
    reads.push_back(offset);
    return uint8_t(value + offset);
  }
  void Write(uint16_t offset, uint8_t v) override {
    writes.push_back({offset, v});
    value = v;
  }
  bool ClaimsRead(uint16_t) override { return claims; }
  uint8_t value = 0x40;
  bool claims = true;
  std::vector<uint16_t> reads;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST(PortBus, OffsetsSharingAndFloatingReads) {
  Platform plat;
  Latch a, b;
  plat.bus.Attach(0x370, 2, &a);
  plat.bus.Attach(0x370, 2, &b);
  plat.bus.Out8(0x371, 0x10);
  EXPECT_EQ(a.writes.size(), 1u);
  EXPECT_EQ(b.writes.size(), 1u);  // a write reaches both
  EXPECT_EQ(a.writes[0].first, 1);
  a.claims = false;
  plat.bus.In8(0x370);
  EXPECT_TRUE(a.reads.empty());
  EXPECT_EQ(b.reads.size(), 1u);  // answered by the one that claims it now
  b.claims = false;
  EXPECT_EQ(plat.bus.In8(0x370), 0xFF);
  EXPECT_EQ(plat.bus.In8(0x1234), 0xFF);
  // The move keeps the device's state: it still holds the 0x10 written above, so offset 1 reads
  // 0x11.
  plat.bus.Move(&a, 0x220, 2);
  a.claims = true;
  EXPECT_EQ(plat.bus.In8(0x221), 0x11);
}

class Traps : public testing::Test {
 protected:
  void SetUp() override {
    sys = plat.vmm.CreateVmRecord(true);
    dos = plat.vmm.CreateVmRecord(false);
    plat.bus.Attach(0x388, 4, &chip);
    // The handler gets the VM in EBX, the access type in ECX, the port in EDX and the data in EAX.
    // It logs before passing the access on, so a word comes ahead of the bytes it is split into.
    // Without pass, outputs go no further and inputs read 0xFF.
    handler = plat.code.Register("Trap", [this](Regs& r) {
      seen.push_back({r.ebx, r.ecx, r.edx, r.eax});
      if (pass) {
        plat.vmm.SimulateIo(r);
      } else if (!(r.ecx & kOutputBit)) {
        r.eax = 0xFF;
      }
    });
    // An IoTrapTable in memory: word count, then {word port, dword handler}.
    table = plat.vmm.HeapAllocate(2 + 6 * 4, 0);
    plat.memory.Write16(table, 4);
    for (uint16_t i = 0; i < 4; ++i) {
      plat.memory.Write16(table + 2 + 6 * i, uint16_t(0x388 + i));
      plat.memory.Write32(table + 4 + 6 * i, handler);
    }
  }
  struct Seen {
    uint32_t vm, type, port, data;
    bool operator==(const Seen&) const = default;
  };
  Platform plat;
  Latch chip;
  uint32_t sys = 0, dos = 0, handler = 0, table = 0;
  bool pass = false;
  std::vector<Seen> seen;
};

TEST_F(Traps, InstalledTableTrapsEveryVmWithTheHandlerRegisters) {
  ASSERT_TRUE(plat.vmm.InstallMultIoHandlers(table));
  EXPECT_EQ(plat.vmm.VmIo(dos, 0x389, kByteInput, 0) & 0xFF, 0xFFu);
  plat.vmm.VmIo(sys, 0x38A, kByteOutput, 0x42);
  EXPECT_EQ(seen, (std::vector<Seen>{{dos, kByteInput, 0x389, 0}, {sys, kByteOutput, 0x38A, 0x42}}));
  EXPECT_TRUE(chip.writes.empty());
  EXPECT_FALSE(plat.vmm.InstallMultIoHandlers(table));  // ports already taken
}

TEST_F(Traps, GlobalAndLocalTrapping) {
  ASSERT_TRUE(plat.vmm.InstallMultIoHandlers(table));
  plat.vmm.DisableLocalTrapping(dos, 0x388);
  plat.vmm.VmIo(dos, 0x388, kByteOutput, 1);  // straight to the chip
  plat.vmm.VmIo(sys, 0x388, kByteOutput, 2);  // still trapped for the other VM
  EXPECT_EQ(chip.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0, 1}}));
  EXPECT_EQ(seen.size(), 1u);
  plat.vmm.DisableGlobalTrapping(0x389);
  EXPECT_FALSE(plat.vmm.IsTrapped(sys, 0x389));
  EXPECT_FALSE(plat.vmm.IsTrapped(dos, 0x389));
  plat.vmm.EnableLocalTrapping(dos, 0x389);
  EXPECT_TRUE(plat.vmm.IsTrapped(dos, 0x389));
  EXPECT_FALSE(plat.vmm.IsTrapped(sys, 0x389));
  // A global change overrides every local one.
  plat.vmm.EnableGlobalTrapping(0x388);
  EXPECT_TRUE(plat.vmm.IsTrapped(dos, 0x388));
}

TEST_F(Traps, LocalChangeBeforeTheHandlerIsInstalledHolds) {
  // The local setting is kept per VM and port even with no handler there, and installing the table
  // does not reset it.
  plat.vmm.DisableLocalTrapping(dos, 0x388);
  EXPECT_FALSE(plat.vmm.IsTrapped(sys, 0x388));  // nothing installed yet
  ASSERT_TRUE(plat.vmm.InstallMultIoHandlers(table));
  EXPECT_FALSE(plat.vmm.IsTrapped(dos, 0x388));
  EXPECT_TRUE(plat.vmm.IsTrapped(sys, 0x388));
}

TEST_F(Traps, SimulateIoSplitsWordsIntoBytesThroughTheTraps) {
  ASSERT_TRUE(plat.vmm.InstallMultIoHandlers(table));
  pass = true;
  // The word traps once, then SimulateIo issues its low byte at 0x388 and its high byte at 0x389,
  // and both trap again. Simulating a byte goes to the chip, which ends the recursion after three
  // handler calls.
  plat.vmm.VmIo(dos, 0x388, kWordOutput, 0xBBAA);
  EXPECT_EQ(seen, (std::vector<Seen>{{dos, kWordOutput, 0x388, 0xBBAA},
                                     {dos, kByteOutput, 0x388, 0xAA},
                                     {dos, kByteOutput, 0x389, 0xBB}}));
  EXPECT_EQ(chip.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0, 0xAA}, {1, 0xBB}}));
  seen.clear();
  // The writes left 0xBB in the latch. From 0x10 the four ports read 10, 11, 12 and 13, lowest
  // port in the lowest byte; one dword trap and four byte traps make five.
  chip.value = 0x10;
  EXPECT_EQ(plat.vmm.VmIo(dos, 0x388, kDwordInput, 0), 0x13121110u);
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(Traps, UntrappedWordAccessReachesTheHardwareByteByByte) {
  chip.value = 0x20;
  // SetUp built the table but nothing installed it, so the handler is not involved.
  EXPECT_EQ(plat.vmm.VmIo(dos, 0x388, kWordInput, 0), 0x2120u);
  EXPECT_EQ(chip.reads, (std::vector<uint16_t>{0, 1}));
}

}  // namespace
