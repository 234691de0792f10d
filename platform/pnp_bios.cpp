/*
 * Builds plug-and-play resource items and serves a list of device nodes as a system BIOS would.
 * The constructor maps the BIOS area, places the entry and writes the structure that points to it.
 * A call arrives in Entry, which reads the function number from the caller's stack, runs NodeCount
 * or GetNode, logs the call and returns far with the result in AX. Both functions get node images
 * from NodeBytes, which builds them anew each time, so a change made through nodes() shows in the
 * next call.
 */
#include "platform/pnp_bios.h"

#include <algorithm>
#include <cstring>

#include "platform/code_table.h"
#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace platform {

namespace {

// The tag byte holds the name above a three-bit length, so at most 7 bytes fit; more would spill
// into the name. Irq(0x0020) gives 0x22 0x20 0x00.
std::vector<uint8_t> Small(uint8_t name, std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> item(1 + bytes.size());
  item[0] = uint8_t((name << 3) | bytes.size());
  std::copy(bytes.begin(), bytes.end(), item.begin() + 1);
  return item;
}

// Bit 7 marks a large item, and the 16-bit length leaves out the three header bytes:
// AnsiName("ABC") starts 0x82 0x03 0x00.
std::vector<uint8_t> Large(uint8_t name, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> item(3 + bytes.size());
  item[0] = uint8_t(0x80 | name);
  StoreLe16(&item[1], uint16_t(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), item.begin() + 3);
  return item;
}

uint8_t Lo(uint16_t v) { return uint8_t(v); }
uint8_t Hi(uint16_t v) { return uint8_t(v >> 8); }

}  // namespace

namespace pnp_item {
std::vector<uint8_t> Irq(uint16_t mask) { return Small(4, {Lo(mask), Hi(mask)}); }
std::vector<uint8_t> IrqWithInfo(uint16_t mask, uint8_t info) { return Small(4, {Lo(mask), Hi(mask), info}); }
std::vector<uint8_t> Dma(uint8_t mask, uint8_t flags) { return Small(5, {mask, flags}); }
std::vector<uint8_t> StartDependent() { return Small(6, {}); }
std::vector<uint8_t> EndDependent() { return Small(7, {}); }
// Seven payload bytes, the most a small item holds, so the tag is 0x47.
std::vector<uint8_t> IoPort(uint16_t min, uint16_t max, uint8_t align, uint8_t length) {
  return Small(8, {0x01, Lo(min), Hi(min), Lo(max), Hi(max), align, length});
}
std::vector<uint8_t> FixedIo(uint16_t base, uint8_t length) { return Small(9, {Lo(base), Hi(base), length}); }
std::vector<uint8_t> Vendor(std::span<const uint8_t> bytes) {
  // Longer input is cut without notice, as the length field ends at 7.
  const size_t n = std::min<size_t>(bytes.size(), 7);
  std::vector<uint8_t> item(1 + n);
  item[0] = uint8_t((0x0E << 3) | n);
  std::copy(bytes.begin(), bytes.begin() + long(n), item.begin() + 1);
  return item;
}
// As the format has it, min and max are address bits 8 to 23: 0x0D00 means 0xD0000.
std::vector<uint8_t> Memory24(uint16_t min, uint16_t max) {
  return Large(1, {0x01, Lo(min), Hi(min), Lo(max), Hi(max), 0x00, 0x01, 0x10, 0x00});
}
std::vector<uint8_t> AnsiName(std::string_view name) {
  return Large(2, std::vector<uint8_t>(name.begin(), name.end()));
}
// The format takes a zero checksum byte as valid, so no sum over the items is needed.
std::vector<uint8_t> End() { return Small(0x0F, {0x00}); }
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> items) {
  std::vector<uint8_t> all;
  for (const auto& i : items) all.insert(all.end(), i.begin(), i.end());
  return all;
}
}  // namespace pnp_item

PnpBios::PnpBios(Platform& plat, std::vector<PnpNode> nodes, uint16_t structure_offset)
    : plat_(plat), nodes_(std::move(nodes)), structure_offset_(structure_offset) {
  plat_.memory.Map(kBiosAreaBase, kBiosAreaBase, kBiosAreaBytes / kPageSize);
  // The routine captures this object, which therefore has to outlive every call into the entry.
  const uint32_t entry = plat_.code.Register("PnP BIOS entry", [this](Regs& r) { Entry(r); });
  PlaceFirmwareEntry(plat_.memory, kCodeBase + kEntryOffset, entry);
  WriteStructure(structure_offset_, kStructureLength);
}

PnpBios::~PnpBios() = default;

std::span<uint8_t> PnpBios::rom() { return plat_.memory.PhysSpan(kBiosAreaBase, kBiosAreaBytes); }

void PnpBios::WriteStructure(uint16_t offset, uint8_t length, bool bad_checksum) {
  constexpr size_t kChecksum = 0x08;
  std::array<uint8_t, kStructureLength> s{};
  std::memcpy(s.data(), "$PnP", 4);
  s[0x04] = 0x10;  // version 1.0
  s[0x05] = length;
  StoreLe16(&s[0x11], kEntryOffset);
  StoreLe32(&s[0x13], kCodeBase);
  StoreLe32(&s[0x1D], kDataBase);
  auto area = rom();
  // A short length cuts the structure off, and a length over 0x21 writes no more than the 0x21
  // bytes there are.
  const size_t n = std::min<size_t>({size_t(length), s.size(), area.size() - offset});
  std::memcpy(&area[offset], s.data(), n);
  // Such a structure ends before its checksum byte, so there is nothing to set.
  if (length <= kChecksum) return;
  // The sum runs over the stated length, so past 0x21 it takes in whatever the area already holds.
  const auto structure = area.subspan(offset, std::min<size_t>(length, area.size() - offset));
  structure[kChecksum] = 0;
  structure[kChecksum] = uint8_t(-ByteSum(structure) + (bad_checksum ? 1 : 0));
}

std::optional<uint32_t> PnpBios::Resolve(uint32_t far_pointer, uint32_t bytes) const {
  const auto segment = plat_.vmm.GdtSegment(uint16_t(far_pointer >> 16));
  const uint32_t offset = far_pointer & 0xFFFF;
  // The limit is the last valid offset, so the last byte is compared with it: at limit 0xFFFF,
  // offset 0xFFFE passes for 2 bytes and fails for 3. Zero bytes have no last byte and are
  // refused.
  if (!segment || bytes == 0 || uint64_t(offset) + bytes - 1 > segment->limit) return std::nullopt;
  return segment->base + offset;
}

bool PnpBios::DataSelectorOk(uint16_t selector) const {
  const auto segment = plat_.vmm.GdtSegment(selector);
  return segment && segment->base == kDataBase;
}

std::vector<uint8_t> PnpBios::NodeBytes(size_t index) const {
  const PnpNode& n = nodes_[index];
  std::vector<uint8_t> b(0x0C);
  b[2] = uint8_t(index);
  StoreLe32(&b[3], n.product_id);
  std::copy(n.class_code.begin(), n.class_code.end(), b.begin() + 7);
  StoreLe16(&b[0x0A], n.attributes);
  b.insert(b.end(), n.resources.begin(), n.resources.end());
  // Set last, once the resources are in: 20 bytes of them make the size 32. An override changes
  // only this field, not the number of bytes delivered.
  StoreLe16(&b[0], n.size ? *n.size : uint16_t(b.size()));
  return b;
}

uint16_t PnpBios::NodeCount(uint32_t stack) {
  // function, far pointer to the count, far pointer to the size, BIOS data selector
  auto& mem = plat_.memory;
  // The arguments are packed without padding, so the dword pointers sit at 2 and 6. All are
  // checked before the first write, and a refused call leaves the caller's memory as it was.
  const auto count = Resolve(mem.Read32(stack + 2), 1);
  const auto size = Resolve(mem.Read32(stack + 6), 2);
  if (!count || !size || !DataSelectorOk(mem.Read16(stack + 10))) return kBadParameter;
  uint16_t largest = 0;
  // Measures the real images, not the sizes they report, so a buffer this large holds any node.
  for (size_t i = 0; i < nodes_.size(); ++i) largest = std::max<uint16_t>(largest, uint16_t(NodeBytes(i).size()));
  mem.Write8(*count, uint8_t(nodes_.size()));
  mem.Write16(*size, largest);
  return kSuccess;
}

uint16_t PnpBios::GetNode(uint32_t stack, uint8_t& asked) {
  // function, far pointer to the node number, far pointer to the buffer, control flag, data selector
  auto& mem = plat_.memory;
  const auto number = Resolve(mem.Read32(stack + 2), 1);
  if (!number || !DataSelectorOk(mem.Read16(stack + 12))) return kBadParameter;
  // Set before the checks that follow, so the log names a refused node; a call that fails earlier
  // logs 0.
  asked = mem.Read8(*number);
  if (asked >= nodes_.size() || (failing_node && *failing_node == asked)) return kBadParameter;
  const std::vector<uint8_t> bytes = NodeBytes(asked);
  const auto buffer = Resolve(mem.Read32(stack + 6), uint32_t(bytes.size()));
  if (!buffer) return kBadParameter;
  mem.WriteBytes(*buffer, bytes.data(), uint32_t(bytes.size()));
  // The next number overwrites the one asked for, so a caller walks the chain by calling again:
  // three nodes give 1, 2, then 0xFF. An override can send it back.
  uint8_t next = asked + 1u < nodes_.size() ? uint8_t(asked + 1) : 0xFF;
  if (auto it = next_override.find(asked); it != next_override.end()) next = it->second;
  mem.Write8(*number, next);
  return kSuccess;
}

void PnpBios::Entry(Regs& regs) {
  // The stack at EBP: return IP and CS, then the arguments, the function number first.
  const uint32_t args = regs.ebp + 4;
  const uint16_t function = plat_.memory.Read16(args);
  uint8_t asked = 0;
  // Stands for any function but 0 and 1; such calls are logged and returned from like the others.
  uint16_t result = kUnknownFunction;
  if (function == 0) result = NodeCount(args);
  if (function == 1) result = GetNode(args, asked);
  calls_.push_back({function, asked, result});
  regs.set_ax(result);
  FarReturn16(plat_, regs);
}

}  // namespace platform
