// The system BIOS's plug-and-play interface: the "$PnP" installation structure in the BIOS area
// (physical 0xF0000-0xFFFFF, which also shows at the same linear addresses, as the first
// megabyte does in every context at start-up), and functions 0 (get number of system device
// nodes) and 1 (get system device node) behind the structure's 16-bit protected-mode entry.
//
// Calls into the entry are far jumps from 32-bit ring-0 code (FarJump): the caller's selectors
// are resolved through the GDT, the arguments are 16-bit words on a flat stack whose address
// travels in EBP (the return address, IP then CS, at the top), and the BIOS returns far to that
// address with its return code in AX. The entry in ROM is a firmware entry (PlaceFirmwareEntry).
//
// Modelled: the structure (version 1.0, length 0x21, checksum), nodes numbered 0 up and chained
// in order with 0xFF after the last, their size, product id, class code, attributes and
// allocated-resource data as given; the BIOS data selector and every far pointer are checked
// against the GDT (a wrong one answers kBadParameter); a record of every call.
// Switches for the faults discovery must survive: a node number whose function 1 answers an
// error, a node chain that loops back, a node size that says more or less than the node holds.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/far_call.h"

namespace platform {

struct Platform;
struct Regs;

inline constexpr uint32_t kBiosAreaBase = 0xF0000;
inline constexpr uint32_t kBiosAreaBytes = 0x10000;

// A product id in its EISA-compressed form: three letters of five bits, four hexadecimal digits,
// the bytes in the order written, read as one little-endian value.
constexpr uint32_t EisaId(std::string_view id) {
  auto hex = [](char c) { return uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
  const uint32_t letters = (uint32_t(id[0] - '@') << 10) | (uint32_t(id[1] - '@') << 5) | uint32_t(id[2] - '@');
  const uint32_t b0 = letters >> 8, b1 = letters & 0xFF;
  const uint32_t b2 = (hex(id[3]) << 4) | hex(id[4]), b3 = (hex(id[5]) << 4) | hex(id[6]);
  return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}
static_assert(EisaId("TVQ0001") == 0x0100D152);

// Resource data items in the ISA plug-and-play format.
namespace pnp_item {
std::vector<uint8_t> Irq(uint16_t mask);                     // small item 4, two bytes
std::vector<uint8_t> IrqWithInfo(uint16_t mask, uint8_t info);  // small item 4, three bytes
std::vector<uint8_t> Dma(uint8_t mask, uint8_t flags);       // small item 5
std::vector<uint8_t> StartDependent();                       // small item 6
std::vector<uint8_t> EndDependent();                         // small item 7
std::vector<uint8_t> IoPort(uint16_t min, uint16_t max, uint8_t align, uint8_t length);  // small item 8
std::vector<uint8_t> FixedIo(uint16_t base, uint8_t length);  // small item 9
std::vector<uint8_t> Vendor(std::span<const uint8_t> bytes);  // small item 0x0E, up to 7 bytes
std::vector<uint8_t> Memory24(uint16_t min, uint16_t max);    // large item 1
std::vector<uint8_t> AnsiName(std::string_view name);         // large item 2
std::vector<uint8_t> End();                                   // small item 0x0F
// Items one after another.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> items);
}  // namespace pnp_item

struct PnpNode {
  uint32_t product_id = 0;
  std::array<uint8_t, 3> class_code{};
  uint16_t attributes = 0;
  std::vector<uint8_t> resources;  // allocated-resource data, end tag included
  std::optional<uint16_t> size;    // the node size the BIOS reports; the true size when none
};

class PnpBios {
 public:
  // Return codes in AX.
  static constexpr uint16_t kSuccess = 0;
  static constexpr uint16_t kUnknownFunction = 0x81;
  static constexpr uint16_t kBadParameter = 0x82;  // a node number, selector or pointer
  // Where the structure points: the code and data segments' physical bases and the entry.
  static constexpr uint32_t kCodeBase = kBiosAreaBase;
  static constexpr uint16_t kEntryOffset = 0x8000;
  static constexpr uint32_t kDataBase = kBiosAreaBase + 0xC000;
  static constexpr uint8_t kStructureLength = 0x21;

  // Maps the BIOS area and writes the structure at `structure_offset` of it (a multiple of 16).
  PnpBios(Platform& plat, std::vector<PnpNode> nodes, uint16_t structure_offset = 0x1000);
  ~PnpBios();
  PnpBios(const PnpBios&) = delete;
  PnpBios& operator=(const PnpBios&) = delete;

  // The BIOS area's bytes, for a test that writes other structures into it.
  std::span<uint8_t> rom();
  uint16_t structure_offset() const { return structure_offset_; }
  // Writes a structure of `length` bytes at `offset`: the checksum right or, with `bad_checksum`,
  // one off.
  void WriteStructure(uint16_t offset, uint8_t length, bool bad_checksum = false);

  std::vector<PnpNode>& nodes() { return nodes_; }
  // Fault switches.
  std::optional<uint8_t> failing_node;       // function 1 for it answers kBadParameter
  std::map<uint8_t, uint8_t> next_override;  // the next node number reported after a node

  struct Call {
    uint16_t function;
    uint8_t node;  // function 1: the node asked for
    uint16_t result;
    bool operator==(const Call&) const = default;
  };
  const std::vector<Call>& calls() const { return calls_; }

 private:
  void Entry(Regs& regs);
  uint16_t NodeCount(uint32_t stack);
  uint16_t GetNode(uint32_t stack, uint8_t& asked);
  // A far pointer argument as a linear address, checked for `bytes` within the selector's limit.
  std::optional<uint32_t> Resolve(uint32_t far_pointer, uint32_t bytes) const;
  bool DataSelectorOk(uint16_t selector) const;
  std::vector<uint8_t> NodeBytes(size_t index) const;

  Platform& plat_;
  std::vector<PnpNode> nodes_;
  uint16_t structure_offset_;
  std::vector<Call> calls_;
};

}  // namespace platform
