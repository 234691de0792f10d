// The configuration manager's two services and the PnP BIOS: its installation structure, and
// its node functions reached by far jump through GDT selectors, with their checks of the
// caller's selectors and pointers.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/code_table.h"
#include "platform/config_manager.h"
#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/pnp_bios.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/services.h"
#include "platform/vmm.h"

namespace {

using platform::PnpBios;
namespace item = platform::pnp_item;

// Tests the packing of EISA ids, the configuration manager's answers through the service table,
// and the PnP BIOS both as bytes in ROM and as code entered through selectors. Most of the BIOS
// tests go through Caller, which owns the platform and its selectors: Call builds a far call frame
// on the simulated stack, FarJump enters the BIOS, and the return stub saves the registers.
// Results land in the caller's buffer, which the tests read back by linear address.
TEST(EisaId, CompressesLettersAndDigits) {
  // Each letter takes five bits with A as 1, the four hex digits follow, and the bytes are stored
  // high first. T, V and Q are 20, 22 and 17, which pack to 0x52D1, so the bytes are 52 D1 00 21,
  // or 0x2100D152 as a little-endian dword.
  EXPECT_EQ(platform::EisaId("TVQ0021"), 0x2100D152u);
  EXPECT_EQ(platform::EisaId("PNP0C02"), 0x020CD041u);
  EXPECT_EQ(platform::EisaId("ABC12ef"), 0xEF124304u);
}

TEST(ConfigManager, AnswersWhileItIsThere) {
  platform::Platform plat;
  auto call = [&plat](uint16_t service, platform::Regs r) {
    plat.services.Call(platform::ServiceNumber(platform::kConfigManagerId, service), r);
    return r;
  };
  EXPECT_TRUE(call(platform::kCmGetVersion, {}).carry()) << "no manager yet";
  const uint32_t buffer = plat.vmm.HeapAllocate(240, platform::kHeapZeroInit);
  {
    platform::ConfigManager cm(
        plat, {{platform::kCmBusIsaPnp, platform::EisaId("TVQ0021"), {0x220, 0x530}, {10, 5}, {0, 1}}});
    platform::Regs v = call(platform::kCmGetVersion, {});
    EXPECT_FALSE(v.carry());
    EXPECT_EQ(v.eax, platform::kCmVersion);
    platform::Regs in;
    in.edi = buffer;
    EXPECT_EQ(call(platform::kCmGetConfig, in).eax, platform::kCmSuccess);
    EXPECT_EQ(plat.memory.Read32(buffer + 0x00), platform::kCmBusIsaPnp);
    EXPECT_EQ(plat.memory.Read32(buffer + 0x0C), platform::EisaId("TVQ0021"));
    // Each resource list is a count word followed by its entries. Ports are words, so the second
    // is at 0x78; IRQs and DMA channels are bytes, from 0xC8 and 0xD8.
    EXPECT_EQ(plat.memory.Read16(buffer + 0x74), 2);
    EXPECT_EQ(plat.memory.Read16(buffer + 0x76), 0x220);
    EXPECT_EQ(plat.memory.Read16(buffer + 0x78), 0x530);
    EXPECT_EQ(plat.memory.Read16(buffer + 0xC6), 2);
    EXPECT_EQ(plat.memory.Read8(buffer + 0xC8), 10);
    EXPECT_EQ(plat.memory.Read8(buffer + 0xC9), 5);
    EXPECT_EQ(plat.memory.Read16(buffer + 0xD6), 2);
    EXPECT_EQ(plat.memory.Read8(buffer + 0xD9), 1);
    // EBX picks the device and only index 0 exists. The refused query is still logged.
    in.ebx = 1;
    EXPECT_EQ(call(platform::kCmGetConfig, in).eax, platform::kCmNoSuchDevice);
    cm.reports_version_zero = true;
    EXPECT_EQ(call(platform::kCmGetVersion, {}).eax, 0u);
    EXPECT_EQ(cm.get_config_calls(), (std::vector<uint32_t>{0, 1}));
  }
  EXPECT_TRUE(call(platform::kCmGetVersion, {}).carry()) << "gone with its owner";
}

// A 32-bit caller of the BIOS: selectors for the BIOS's segments and a result buffer, a return
// stub that records the registers the BIOS came back with, a stack.
struct Caller {
  platform::Platform plat;
  PnpBios bios;
  uint32_t buffer = plat.vmm.HeapAllocate(0x10000, platform::kHeapZeroInit);
  uint32_t stack_top = plat.vmm.HeapAllocate(0x400, platform::kHeapZeroInit) + 0x400;
  std::vector<platform::Regs> returns;
  uint32_t stub = plat.code.Register("return stub", [this](platform::Regs& r) { returns.push_back(r); });
  // 0x9A describes a present ring 0 code segment and 0x92 a writable data segment. Size 0 makes a
  // segment 16-bit, 0x40 makes the stub's 32-bit.
  uint16_t code = Selector(PnpBios::kCodeBase, 0x9A, 0);
  uint16_t data = Selector(PnpBios::kDataBase, 0x92, 0);
  uint16_t result = Selector(buffer, 0x92, 0);
  uint16_t back = Selector(stub, 0x9A, 0x40);

  explicit Caller(std::vector<platform::PnpNode> nodes) : bios(plat, std::move(nodes)) {}
  uint16_t Selector(uint32_t base, uint8_t type, uint8_t size) {
    // The limit counts bytes, so a selector covers 64 KB, exactly the result buffer, and offset
    // 0x10000 is already outside.
    return plat.vmm.AllocateGdtSelector(platform::Vmm::BuildDescriptorDwords(base, 0xFFFF, type, size, 1));
  }
  // The words after the function number, in declaration order; AX as the BIOS returned it.
  uint16_t Call(uint16_t function, std::vector<uint16_t> args) {
    args.insert(args.begin(), function);
    uint32_t sp = stack_top;
    // Pushing the last argument first leaves the function number lowest, just above the return
    // address. For Call(7, {}) the 7 is at stack_top - 2, the return selector at - 4 and its
    // offset at - 6, where EBP points.
    for (auto it = args.rbegin(); it != args.rend(); ++it) plat.memory.Write16(sp -= 2, *it);
    plat.memory.Write16(sp -= 2, back);
    plat.memory.Write16(sp -= 2, 0);
    platform::Regs r;
    r.ebp = sp;
    const size_t before = returns.size();
    EXPECT_TRUE(platform::FarJump(plat, code, PnpBios::kEntryOffset, r));
    EXPECT_EQ(returns.size(), before + 1) << "the BIOS returns far to the stub";
    EXPECT_EQ(returns.back().ebp, sp + 4) << "with the arguments still on the stack";
    return returns.back().ax();
  }
};

platform::PnpNode Node(uint32_t id, std::vector<uint8_t> resources) {
  return {id, {4, 1, 0}, 0x80, std::move(resources), {}};
}

TEST(PnpBios, StructureAddsUpAndPointsAtTheEntry) {
  platform::Platform plat;
  PnpBios bios(plat, {});
  auto rom = bios.rom();
  const uint32_t at = bios.structure_offset();
  EXPECT_EQ(std::string(rom.begin() + at, rom.begin() + at + 4), "$PnP");
  EXPECT_EQ(rom[at + 5], PnpBios::kStructureLength);
  EXPECT_EQ(std::accumulate(rom.begin() + at, rom.begin() + at + rom[at + 5], 0) % 256, 0);
  EXPECT_EQ(platform::LoadLe16(&rom[at + 0x11]), PnpBios::kEntryOffset);
  EXPECT_EQ(platform::LoadLe32(&rom[at + 0x13]), PnpBios::kCodeBase);
  EXPECT_EQ(platform::LoadLe32(&rom[at + 0x1D]), PnpBios::kDataBase);
  // The last argument puts the checksum off by one, so the 0x21 bytes sum to 1. They show in rom
  // because it is a view of the area.
  bios.WriteStructure(0x20, 0x21, true);
  EXPECT_EQ(std::accumulate(rom.begin() + 0x20, rom.begin() + 0x41, 0) % 256, 1);
  // The area shows at its own linear addresses too.
  EXPECT_EQ(plat.memory.Read8(platform::kBiosAreaBase + at), '$');
}

TEST(PnpBios, CountsAndReturnsNodesInTheirChain) {
  Caller c({Node(platform::EisaId("PNP0C01"), item::End()),
            Node(platform::EisaId("TVQ0021"), item::Join({item::FixedIo(0x220, 16), item::End()}))});
  platform::Memory& mem = c.plat.memory;
  // Far pointers go in as offset, then selector. The size reported is the largest node's: 0x0C
  // bytes of header, four for the fixed I/O item and two for the end item.
  EXPECT_EQ(c.Call(0, {0, c.result, 4, c.result, c.data}), PnpBios::kSuccess);
  EXPECT_EQ(mem.Read8(c.buffer), 2);
  EXPECT_EQ(mem.Read16(c.buffer + 4), 0x0C + 6);
  // The node number is input and output: the call replaces it with the next node's, so it is set
  // again before each call.
  mem.Write8(c.buffer, 1);
  EXPECT_EQ(c.Call(1, {0, c.result, 1, c.result, 1, c.data}), PnpBios::kSuccess);
  EXPECT_EQ(mem.Read8(c.buffer), 0xFF) << "after the last node";
  EXPECT_EQ(mem.Read16(c.buffer + 1), 0x0C + 6);
  EXPECT_EQ(mem.Read8(c.buffer + 1 + 2), 1);
  EXPECT_EQ(mem.Read32(c.buffer + 1 + 3), platform::EisaId("TVQ0021"));
  EXPECT_EQ(mem.Read8(c.buffer + 1 + 0x0C), 0x4B);  // the fixed I/O tag
  mem.Write8(c.buffer, 0);
  EXPECT_EQ(c.Call(1, {0, c.result, 1, c.result, 1, c.data}), PnpBios::kSuccess);
  EXPECT_EQ(mem.Read8(c.buffer), 1);
  EXPECT_EQ(c.bios.calls(), (std::vector<PnpBios::Call>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}}));
}

TEST(PnpBios, RefusesWrongSelectorsPointersAndNodes) {
  Caller c({Node(platform::EisaId("PNP0C01"), item::End())});
  const uint16_t bad = PnpBios::kBadParameter;
  EXPECT_EQ(c.Call(0, {0, c.result, 4, c.result, c.result}), bad) << "not the BIOS data selector";
  EXPECT_EQ(c.Call(0, {0, c.result, 0xFFFF, c.result, c.data}), bad) << "the size runs past the limit";
  EXPECT_EQ(c.Call(0, {0, 0x0F00, 4, c.result, c.data}), bad) << "no such selector";
  c.plat.memory.Write8(c.buffer, 3);
  EXPECT_EQ(c.Call(1, {0, c.result, 1, c.result, 1, c.data}), bad) << "no such node";
  c.plat.memory.Write8(c.buffer, 0);
  // Eight bytes are left from 0xFFF8, but this node needs 0x0C + 2 = 14.
  EXPECT_EQ(c.Call(1, {0, c.result, 0xFFF8, c.result, 1, c.data}), bad) << "the node does not fit";
  c.bios.failing_node = 0;
  EXPECT_EQ(c.Call(1, {0, c.result, 1, c.result, 1, c.data}), bad);
  EXPECT_EQ(c.Call(7, {}), PnpBios::kUnknownFunction);
}

TEST(PnpBios, FarJumpsOnlyToCode) {
  Caller c({});
  platform::Regs r;
  r.ebp = c.stack_top - 4;
  // A valid segment with no code at the offset gives false; an unknown selector or an offset past
  // the limit throws.
  EXPECT_FALSE(platform::FarJump(c.plat, c.code, 0x1234, r)) << "no code at the offset";
  EXPECT_FALSE(platform::FarJump(c.plat, c.data, 0, r)) << "the data segment holds none either";
  EXPECT_THROW(platform::FarJump(c.plat, 0x0F00, 0, r), std::logic_error);
  EXPECT_THROW(platform::FarJump(c.plat, c.code, 0x10000, r), std::logic_error) << "past the limit";
  EXPECT_TRUE(platform::FarJump(c.plat, c.back, 0, r));
  EXPECT_TRUE(platform::FarJump(c.plat, platform::Vmm::kFlatCodeSelector, c.stub, r));
  EXPECT_EQ(c.returns.size(), 2u);
}

}  // namespace
