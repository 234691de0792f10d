// The PC's 32-bit BIOS services: the BIOS32 service directory in the BIOS area and the PCI BIOS's
// 32-bit protected-mode interface behind it, over configuration mechanism 1 at 0xCF8/0xCFC. Each
// entry point in the BIOS area holds the platform's host-call escape, so a driver reaches the
// BIOS as it would on a real PC: a far call through its flat code selector to the linear address
// it mapped the entry's physical address to.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/far_call.h"
#include "platform/regs.h"

namespace platform {

struct Platform;

namespace bios32 {
// The physical range the directory and the 32-bit entry points lie in.
inline constexpr uint32_t kAreaBase = 0xE0000;
inline constexpr uint32_t kAreaSize = 0x20000;
// The service directory: 16 bytes on a 16-byte boundary of the BIOS area, summing to 0.
inline constexpr uint32_t kSignature = 0x5F32335F;  // "_32_"
inline constexpr uint32_t kEntryOffset = 4;         // dword: physical entry point
inline constexpr uint32_t kRevisionOffset = 8;
inline constexpr uint32_t kLengthOffset = 9;        // in paragraphs
inline constexpr uint32_t kChecksumOffset = 10;
inline constexpr uint32_t kDirectoryBytes = 16;
// Service identifiers (EAX) and the directory's answers (AL).
inline constexpr uint32_t kPciService = 0x49435024;  // "$PCI"
inline constexpr uint8_t kServiceFound = 0x00;
inline constexpr uint8_t kServiceNotPresent = 0x80;
inline constexpr uint8_t kUnknownFunction = 0x81;  // EBX was not 0
}  // namespace bios32

namespace pcibios {
// Functions, in AX.
inline constexpr uint16_t kPresent = 0xB101;
inline constexpr uint16_t kFindDevice = 0xB102;
inline constexpr uint16_t kFindClassCode = 0xB103;
inline constexpr uint16_t kReadConfigByte = 0xB108;
inline constexpr uint16_t kReadConfigWord = 0xB109;
inline constexpr uint16_t kReadConfigDword = 0xB10A;
inline constexpr uint16_t kWriteConfigByte = 0xB10B;
inline constexpr uint16_t kWriteConfigWord = 0xB10C;
inline constexpr uint16_t kWriteConfigDword = 0xB10D;
// Status, in AH; every status but kSuccessful comes with the carry set.
inline constexpr uint8_t kSuccessful = 0x00;
inline constexpr uint8_t kFuncNotSupported = 0x81;
inline constexpr uint8_t kBadVendorId = 0x83;
inline constexpr uint8_t kDeviceNotFound = 0x86;
inline constexpr uint8_t kBadRegisterNumber = 0x87;
inline constexpr uint32_t kPciSignature = 0x20494350;  // "PCI " in EDX
}  // namespace pcibios

// Faults a test can build into the BIOS.
struct PciBiosFaults {
  bool bad_checksum = false;                // the directory's bytes do not sum to 0
  std::optional<uint32_t> directory_entry;  // the entry point the directory names instead of its own
  bool no_pci_service = false;              // the directory does not know "$PCI"
  std::optional<uint32_t> service_base;     // what the directory answers for "$PCI" instead
  std::optional<uint32_t> service_offset;
  bool not_present = false;                 // 0xB101 fails
  uint16_t failing_function = 0;            // this function fails with kFuncNotSupported
};

class PciBios {
 public:
  // Writes the directory at `directory` and the two entry points at `code` and `code` + 16
  // (physical addresses), and registers their routines.
  PciBios(Platform& plat, uint32_t directory, uint32_t code, PciBiosFaults faults = {});
  PciBios(const PciBios&) = delete;
  PciBios& operator=(const PciBios&) = delete;

  uint32_t directory() const { return directory_; }
  uint32_t directory_entry() const { return code_; }
  uint32_t pci_entry() const { return code_ + 16; }

  struct Call {
    Regs in, out;
  };
  // Every call of the directory and of the PCI BIOS, in order.
  const std::vector<Call>& directory_calls() const { return directory_calls_; }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  void Directory(Regs& regs);
  void Pci(Regs& regs);
  void Serve(Regs& regs);
  // Configuration access through mechanism 1 with interrupts held off between address and data.
  void SelectConfig(uint16_t bus_devfn, uint8_t reg);  // the address register, byte by byte
  uint8_t ConfigRead8(uint16_t bus_devfn, uint8_t reg);
  void ConfigWrite8(uint16_t bus_devfn, uint8_t reg, uint8_t value);
  uint32_t ConfigRead(uint16_t bus_devfn, uint8_t reg, int bytes);
  // The `index`-th function (bus and device/function) that `match` accepts, in bus order.
  template <class Match>
  std::optional<uint16_t> FindFunction(uint16_t index, Match match);

  Platform& plat_;
  uint32_t directory_, code_;
  PciBiosFaults faults_;
  std::vector<Call> directory_calls_, calls_;
};

}  // namespace platform
