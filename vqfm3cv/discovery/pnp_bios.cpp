// The second discovery path: the system BIOS's device nodes. The BIOS is 16-bit protected-mode
// code; each call builds selectors for its code and data, for the result buffer and for a
// return stub, jumps far into the entry with the arguments on the stack, and is finished by a
// routine that the stub reaches through PnpBiosContinuation and that frees the selectors again.
#include "vqfm3cv/discovery/pnp_bios.h"

#include <bitset>
#include <cstring>

#include "platform/code_table.h"
#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/pnp_bios.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/config_manager.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

namespace {

namespace cb = config_buffer;

constexpr uint32_t kBiosArea = 0xF0000;
constexpr uint32_t kBiosAreaBytes = 0xFFFF;
constexpr uint32_t kPnpHeaderAlign = 16;
constexpr char kPnpSignature[4] = {'$', 'P', 'n', 'P'};

constexpr uint8_t kLastNode = 0xFF;
// The node buffer follows the node number in the 64 KB NodeArea.
constexpr uint32_t kNodeBufferBytes = 0xFFFF;

// Resource data items. A large item's tag has bit 7 set and a 16-bit length after it; a small
// item's tag holds its type in bits 3 to 6 and its length in bits 0 to 2.
constexpr uint8_t kLargeItem = 0x80;
constexpr uint32_t kLargeItemHeader = 3;
constexpr uint8_t kSmallLengthMask = 0x07;
constexpr uint8_t kSmallTypeShift = 3;
constexpr uint8_t kSmallTypeMask = 0x0F;
constexpr uint8_t kTagIrq = 0x04;
constexpr uint8_t kTagDma = 0x05;
constexpr uint8_t kTagIoPort = 0x08;
constexpr uint8_t kTagFixedIoPort = 0x09;
constexpr uint8_t kTagEnd = 0x0F;

// Descriptor type and size bytes of the call's selectors.
constexpr uint8_t kCode16 = 0x9A;
constexpr uint8_t kData16 = 0x92;
constexpr uint8_t kSize16 = 0x00;
constexpr uint8_t kSize32 = 0x40;
constexpr uint32_t kSegmentLimit = 0xFFFF;
constexpr uint32_t kDescriptorFlags = 1;

// Argument bytes the return stubs take off the stack.
constexpr uint32_t kNodeCountArgBytes = 12;
constexpr uint32_t kGetNodeArgBytes = 14;

enum Selector { kBiosCode, kBiosData, kResultBuffer, kReturnStub };

void FreeCallSelectors(Vqfm3cv& d) {
  for (uint16_t& s : d.discovery.PnpBiosCallSelectors) {
    if (s) d.vmm.FreeGdtSelector(s);
    s = 0;
  }
}

// The return stubs take the arguments off and go on at the finish routine.
void ReturnStub(Vqfm3cv& d, platform::Regs& r, uint32_t arg_bytes) {
  r.ebp += arg_bytes;
  platform::FarJump(d.plat, d.discovery.PnpBiosContinuation.selector, d.discovery.PnpBiosContinuation.offset, r);
}

void RegisterPnpBiosCode(Vqfm3cv& d) {
  auto& c = d.discovery.pnp_code;
  if (c.node_count_return) return;
  auto& code = d.code_table;
  c.node_count_return =
      code.Register("PnpBiosNodeCountReturn", [&d](platform::Regs& r) { ReturnStub(d, r, kNodeCountArgBytes); });
  c.node_count_finish = code.Register("PnpBiosNodeCountFinish", [&d](platform::Regs&) { FreeCallSelectors(d); });
  c.get_node_return =
      code.Register("PnpBiosGetNodeReturn", [&d](platform::Regs& r) { ReturnStub(d, r, kGetNodeArgBytes); });
  c.get_node_finish = code.Register("PnpBiosGetNodeFinish", [&d](platform::Regs& r) {
    FreeCallSelectors(d);
    if (r.ax() != 0) d.mem.Write8(d.discovery.NodeArea, kLastNode);
  });
}

// One BIOS call: `args` are the words after the function number, in declaration order (far
// pointers as offset, selector), with kResultBuffer and kBiosData standing for those selectors.
// False when the selectors cannot be had; the BIOS is not called then.
constexpr uint32_t kResultSelectorArg = 0x10000;
constexpr uint32_t kDataSelectorArg = 0x20000;

bool PnpBiosCall(Vqfm3cv& d, uint16_t function, uint32_t result_buffer, uint32_t stub, uint32_t finish,
                 std::initializer_list<uint32_t> args) {
  DiscoveryState& s = d.discovery;
  const uint32_t header = s.PnpBiosHeader;
  struct {
    uint32_t base;
    uint8_t type, size;
  } const descriptors[4] = {{d.mem.Read32(header + kPnpHeaderCodeBase), kCode16, kSize16},
                            {d.mem.Read32(header + kPnpHeaderDataBase), kData16, kSize16},
                            {result_buffer, kData16, kSize16},
                            {stub, kCode16, kSize32}};
  for (int i = 0; i < 4; ++i) {
    const auto& desc = descriptors[i];
    s.PnpBiosCallSelectors[i] = d.vmm.AllocateGdtSelector(
        platform::Vmm::BuildDescriptorDwords(desc.base, kSegmentLimit, desc.type, desc.size, kDescriptorFlags));
    if (!s.PnpBiosCallSelectors[i]) {
      FreeCallSelectors(d);
      return false;
    }
  }
  s.PnpBiosEntry.selector = s.PnpBiosCallSelectors[kBiosCode];
  s.PnpBiosContinuation = {finish, platform::Vmm::kFlatCodeSelector};

  // The last argument first, then the return address: the stub's selector and offset 0.
  uint32_t sp = s.BiosCallStack;
  auto push = [&d, &sp](uint16_t word) {
    sp -= 2;
    d.mem.Write16(sp, word);
  };
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
    uint32_t word = *it;
    if (word == kResultSelectorArg) word = s.PnpBiosCallSelectors[kResultBuffer];
    if (word == kDataSelectorArg) word = s.PnpBiosCallSelectors[kBiosData];
    push(uint16_t(word));
  }
  push(function);
  push(s.PnpBiosCallSelectors[kReturnStub]);
  push(0);

  platform::Regs r;
  r.ebp = sp;
  // An entry with no code behind it never comes back through the finish routine.
  const bool ran = platform::FarJump(d.plat, s.PnpBiosEntry.selector, s.PnpBiosEntry.offset, r);
  FreeCallSelectors(d);
  return ran;
}

bool StructureAt(std::span<const uint8_t> bios, uint32_t offset) {
  if (std::memcmp(&bios[offset], kPnpSignature, sizeof kPnpSignature) != 0) return false;
  // A length of 0, one too short for the fields read or one running past the area is no structure.
  const uint32_t length = bios[offset + kPnpHeaderLength];
  if (length < kPnpHeaderMinLength || offset + length > bios.size()) return false;
  return platform::ByteSum(bios.subspan(offset, length)) == 0;
}

}  // namespace

bool PnpBiosFind(Vqfm3cv& d) {
  const uint32_t area = d.vmm.MapPhysToLinear(kBiosArea, kBiosAreaBytes, 0);
  if (area == 0xFFFFFFFF) return false;
  const auto bios = d.mem.Span(area, kBiosAreaBytes);
  for (uint32_t offset = 0; offset + kPnpHeaderLength < bios.size(); offset += kPnpHeaderAlign) {
    if (!StructureAt(bios, offset)) continue;
    d.discovery.PnpBiosHeader = area + offset;
    d.discovery.PnpBiosEntry.offset = d.mem.Read16(area + offset + kPnpHeaderEntryOffset);
    return PnpBiosNodeCount(d) != 0;
  }
  return false;
}

uint32_t PnpBiosNodeCount(Vqfm3cv& d) {
  if (!StartupData(d)) return 0;
  RegisterPnpBiosCode(d);
  const DiscoveryState& s = d.discovery;
  d.mem.Fill(s.NodeCountArea, 0, 8);
  const auto& c = s.pnp_code;
  if (!PnpBiosCall(d, 0, s.NodeCountArea, c.node_count_return, c.node_count_finish,
                   {0, kResultSelectorArg, 4, kResultSelectorArg, kDataSelectorArg}))
    return 0;
  return d.mem.Read8(s.NodeCountArea);
}

void PnpBiosGetNode(Vqfm3cv& d) {
  const DiscoveryState& s = d.discovery;
  const auto& c = s.pnp_code;
  if (!PnpBiosCall(d, 1, s.NodeArea, c.get_node_return, c.get_node_finish,
                   {0, kResultSelectorArg, 1, kResultSelectorArg, 1, kDataSelectorArg}))
    d.mem.Write8(s.NodeArea, kLastNode);
}

bool PnpBiosFindNode(Vqfm3cv& d, uint32_t id) {
  DiscoveryState& s = d.discovery;
  std::memset(s.ItemCounters, 0, sizeof s.ItemCounters);
  // A node chain that comes back to a node already read ends there: each number is read once.
  std::bitset<256> seen;
  uint8_t n = 0;
  while (n != kLastNode && !seen[n]) {
    seen[n] = true;
    d.mem.Write8(s.NodeArea, n);
    PnpBiosGetNode(d);
    n = d.mem.Read8(s.NodeArea);
    if (d.mem.Read32(s.NodeArea + 1 + kNodeProductId) == id) return true;
  }
  return false;
}

void ParseNodeResources(Vqfm3cv& d) {
  DiscoveryState& s = d.discovery;
  const uint32_t buffer = s.ConfigBuffer;
  const uint32_t node = s.NodeArea + 1;
  // Nothing of an earlier device stays in the lists.
  std::memset(s.ItemCounters, 0, sizeof s.ItemCounters);
  d.mem.Fill(buffer + cb::kIoBase, 0, 2 * cb::kIoPlaces);
  d.mem.Fill(buffer + cb::kIrqList, 0, cb::kIrqPlaces);
  d.mem.Fill(buffer + cb::kDmaList, 0, cb::kDmaPlaces);
  d.mem.Fill(buffer + cb::kDmaAttrib, 0, 2 * cb::kDmaPlaces);

  uint8_t& ios = s.ItemCounters[0];
  uint8_t& irqs = s.ItemCounters[1];
  uint8_t& dmas = s.ItemCounters[2];
  auto add_io = [&](uint16_t base) {
    if (ios < cb::kIoPlaces) d.mem.Write16(buffer + cb::kIoBase + 2 * ios++, base);
  };
  auto lowest_bit = [](uint32_t mask, uint8_t none) {
    for (uint8_t b = 0; b < none; ++b)
      if (mask & (1u << b)) return b;
    return none;
  };

  // The walk stays inside the node's size and the buffer; data that ends before an end tag, or
  // an item too short for what it must hold, is corrupt and reports nothing.
  const uint32_t size = d.mem.Read16(node + kNodeSize);
  const uint32_t end = size < kNodeBufferBytes ? size : kNodeBufferBytes;
  bool ended = false;
  for (uint32_t at = kNodeResources; at < end && !ended;) {
    const uint8_t tag = d.mem.Read8(node + at);
    if (tag & kLargeItem) {
      if (at + kLargeItemHeader > end) break;
      at += kLargeItemHeader + d.mem.Read16(node + at + 1);
      continue;
    }
    const uint32_t length = tag & kSmallLengthMask;
    if (at + 1 + length > end) break;
    const uint32_t item = node + at;
    bool too_short = false;
    switch ((tag >> kSmallTypeShift) & kSmallTypeMask) {
      case kTagEnd:
        ended = true;
        break;
      case kTagIrq:
        if ((too_short = length < 2)) break;
        if (irqs < cb::kIrqPlaces) d.mem.Write8(buffer + cb::kIrqList + irqs++, lowest_bit(d.mem.Read16(item + 1), 16));
        break;
      case kTagDma:
        if ((too_short = length < 2)) break;
        if (dmas < cb::kDmaPlaces) {
          d.mem.Write8(buffer + cb::kDmaList + dmas, lowest_bit(d.mem.Read8(item + 1), 8));
          d.mem.Write16(buffer + cb::kDmaAttrib + 2 * dmas, d.mem.Read8(item + 2));
          ++dmas;
        }
        break;
      case kTagIoPort:  // its minimum base
        if ((too_short = length < 3)) break;
        add_io(d.mem.Read16(item + 2));
        break;
      case kTagFixedIoPort:
        if ((too_short = length < 2)) break;
        add_io(d.mem.Read16(item + 1));
        break;
      default:
        break;
    }
    if (too_short) break;
    at += 1 + length;
  }
  if (!ended) ios = irqs = dmas = 0;
  d.mem.Write16(buffer + cb::kIoCount, ios);
  d.mem.Write16(buffer + cb::kIrqCount, irqs);
  d.mem.Write16(buffer + cb::kDmaCount, dmas);
}

bool DiscoverByPnpBios(Vqfm3cv& d) {
  return RunDeviceIdSequence(d, [&d](uint32_t id) {
    if (!PnpBiosFindNode(d, id)) return false;
    ParseNodeResources(d);
    return true;
  });
}

}  // namespace vqfm3cv
