/*
 * Answers BIOS32 directory and PCI BIOS calls with host routines. The constructor registers both
 * routines, places an entry for each and writes the directory that leads to the first. A caller
 * gets the service's base and offset from Directory, then calls the PCI entry with a function in
 * AX, which Pci hands to Serve. Configuration accesses go through the platform's port bus one byte
 * at a time, so each is an ordinary pair of address and data port accesses.
 */
#include "platform/pci_bios.h"

#include <algorithm>

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"

namespace platform {

namespace {
// Configuration mechanism 1.
constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;
constexpr uint32_t kConfigEnable = 0x80000000u;
constexpr uint8_t kHeaderType = 0x0E;
constexpr uint8_t kMultiFunction = 0x80;
// Both the answer to kPresent and the end of FindFunction's scan.
constexpr uint8_t kLastBus = 0;
constexpr uint8_t kMechanism1 = 0x01;
constexpr uint16_t kInterfaceLevel = 0x0210;

// Device 2, function 1 gives 0x11.
constexpr uint8_t DevFn(uint8_t device, uint8_t function) { return uint8_t(device << 3 | function); }
}  // namespace

PciBios::PciBios(Platform& plat, uint32_t directory, uint32_t code, PciBiosFaults faults)
    : plat_(plat), directory_(directory), code_(code), faults_(faults) {
  const uint32_t directory_routine = plat_.code.Register("BIOS32 service directory", [this](Regs& r) { Directory(r); });
  const uint32_t pci_routine = plat_.code.Register("PCI BIOS", [this](Regs& r) { Pci(r); });
  PlaceFirmwareEntry(plat_.memory, directory_entry(), directory_routine);
  PlaceFirmwareEntry(plat_.memory, pci_entry(), pci_routine);

  auto d = plat_.memory.PhysSpan(directory_, bios32::kDirectoryBytes);
  std::fill(d.begin(), d.end(), uint8_t(0));
  StoreLe32(&d[0], bios32::kSignature);
  StoreLe32(&d[bios32::kEntryOffset], faults_.directory_entry.value_or(directory_entry()));
  d[bios32::kRevisionOffset] = 0;
  d[bios32::kLengthOffset] = 1;
  // Comes last, as it covers the fields above, a faulty entry point included. Its own byte is
  // still 0 from the fill: if the rest sums to 0x34, it becomes 0xCC and the total wraps to 0.
  d[bios32::kChecksumOffset] = uint8_t(-ByteSum(d) + (faults_.bad_checksum ? 1 : 0));
}

void PciBios::Directory(Regs& regs) {
  const Regs in = regs;
  // Tested before the service, so a nonzero EBX answers 0x81 even for "$PCI".
  if (regs.ebx != 0) {
    regs.set_al(bios32::kUnknownFunction);
  } else if (regs.eax != bios32::kPciService || faults_.no_pci_service) {
    regs.set_al(bios32::kServiceNotPresent);
  } else {
    const uint32_t base = faults_.service_base.value_or(bios32::kAreaBase);
    regs.set_al(bios32::kServiceFound);
    regs.ebx = base;
    regs.ecx = bios32::kAreaSize;
    // Relative to the base just answered: with only service_base overridden, base plus offset
    // still reaches the PCI entry.
    regs.edx = faults_.service_offset.value_or(pci_entry() - base);
  }
  directory_calls_.push_back({in, regs});
}

// Serve returns from many places; wrapping it here logs each call once, with the registers as they
// came and as they went.
void PciBios::Pci(Regs& regs) {
  const Regs in = regs;
  Serve(regs);
  calls_.push_back({in, regs});
}

void PciBios::Serve(Regs& regs) {
  // Each path of Serve leaves through this, which keeps AH and the carry in agreement.
  auto answer = [&regs](uint8_t status) {
    regs.set_ah(status);
    regs.set_carry(status != pcibios::kSuccessful);
  };
  const uint16_t function = regs.ax();
  // The default failing_function of 0 changes nothing: function 0 is unknown and would get the
  // same status below.
  if (function == faults_.failing_function || (function == pcibios::kPresent && faults_.not_present))
    return answer(pcibios::kFuncNotSupported);
  const uint16_t where = regs.bx();
  const uint8_t reg = uint8_t(regs.di());
  switch (function) {
    case pcibios::kPresent:
      regs.edx = pcibios::kPciSignature;
      regs.set_al(kMechanism1);
      regs.set_bx(kInterfaceLevel);
      regs.ecx = (regs.ecx & ~0xFFu) | kLastBus;
      return answer(pcibios::kSuccessful);
    case pcibios::kFindDevice: {
      const uint16_t device = regs.cx(), vendor = regs.dx();
      // An absent function reads as 0xFFFF, so no device can have this vendor id.
      if (vendor == 0xFFFF) return answer(pcibios::kBadVendorId);
      // SI counts matches from 0, so a caller finds all of them by raising it until
      // kDeviceNotFound.
      const auto found = FindFunction(regs.si(), [&](uint16_t f) {
        return ConfigRead(f, 0, 2) == vendor && ConfigRead(f, 2, 2) == device;
      });
      if (!found) return answer(pcibios::kDeviceNotFound);
      regs.set_bx(*found);
      return answer(pcibios::kSuccessful);
    }
    case pcibios::kFindClassCode: {
      const uint32_t class_code = regs.ecx & 0xFFFFFF;
      const auto found = FindFunction(regs.si(), [&](uint16_t f) {
        // The low byte of this dword is the revision: 0x04010002 matches class code 0x040100.
        return (ConfigRead(f, 8, 4) >> 8) == class_code;
      });
      if (!found) return answer(pcibios::kDeviceNotFound);
      regs.set_bx(*found);
      return answer(pcibios::kSuccessful);
    }
    case pcibios::kReadConfigByte:
      regs.ecx = (regs.ecx & ~0xFFu) | ConfigRead8(where, reg);
      return answer(pcibios::kSuccessful);
    case pcibios::kReadConfigWord:
      if (reg & 1) return answer(pcibios::kBadRegisterNumber);
      regs.set_cx(uint16_t(ConfigRead(where, reg, 2)));
      return answer(pcibios::kSuccessful);
    case pcibios::kReadConfigDword:
      if (reg & 3) return answer(pcibios::kBadRegisterNumber);
      regs.ecx = ConfigRead(where, reg, 4);
      return answer(pcibios::kSuccessful);
    case pcibios::kWriteConfigByte:
    case pcibios::kWriteConfigWord:
    case pcibios::kWriteConfigDword: {
      const int bytes = function == pcibios::kWriteConfigByte ? 1 : function == pcibios::kWriteConfigWord ? 2 : 4;
      // The size is a power of two, so this tests alignment: a dword at 0x12 is refused, while a
      // byte passes at any register.
      if (reg & (bytes - 1)) return answer(pcibios::kBadRegisterNumber);
      for (int i = 0; i < bytes; ++i) ConfigWrite8(where, uint8_t(reg + i), uint8_t(regs.ecx >> (8 * i)));
      return answer(pcibios::kSuccessful);
    }
    default:
      return answer(pcibios::kFuncNotSupported);
  }
}

void PciBios::SelectConfig(uint16_t bus_devfn, uint8_t reg) {
  // The low two bits of the register go to the data port instead: for bus_devfn 0x0011 and
  // register 0x0E the address is 0x8000110C and the byte is at 0xCFE.
  const uint32_t address = kConfigEnable | uint32_t(bus_devfn) << 8 | (reg & 0xFC);
  for (uint16_t i = 0; i < 4; ++i) plat_.bus.Out8(uint16_t(kConfigAddressPort + i), uint8_t(address >> (8 * i)));
}

uint8_t PciBios::ConfigRead8(uint16_t bus_devfn, uint8_t reg) {
  // Every port access ends in a delivery point for interrupts. A handler that wrote the address
  // register before the data access would send it to another register.
  InterruptGuard guard(plat_.cpu);
  SelectConfig(bus_devfn, reg);
  return plat_.bus.In8(uint16_t(kConfigDataPort + (reg & 3)));
}

void PciBios::ConfigWrite8(uint16_t bus_devfn, uint8_t reg, uint8_t value) {
  InterruptGuard guard(plat_.cpu);
  SelectConfig(bus_devfn, reg);
  plat_.bus.Out8(uint16_t(kConfigDataPort + (reg & 3)), value);
}

uint32_t PciBios::ConfigRead(uint16_t bus_devfn, uint8_t reg, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(ConfigRead8(bus_devfn, uint8_t(reg + i))) << (8 * i);
  return v;
}

template <class Match>
std::optional<uint16_t> PciBios::FindFunction(uint16_t index, Match match) {
  for (uint16_t bus = 0; bus <= kLastBus; ++bus) {
    for (uint8_t device = 0; device < 32; ++device) {
      const uint16_t first = uint16_t(bus << 8 | DevFn(device, 0));
      // Without function 0 there is no device, so its other functions are not probed.
      if (ConfigRead(first, 0, 2) == 0xFFFF) continue;
      // A single-function device may answer at all eight function numbers, which would count it
      // more than once.
      const uint8_t functions = (ConfigRead8(first, kHeaderType) & kMultiFunction) ? 8 : 1;
      for (uint8_t function = 0; function < functions; ++function) {
        const uint16_t f = uint16_t(bus << 8 | DevFn(device, function));
        if (ConfigRead(f, 0, 2) == 0xFFFF || !match(f)) continue;
        // Only matches count down: index 1 passes the first and returns the second.
        if (index-- == 0) return f;
      }
    }
  }
  return std::nullopt;
}

}  // namespace platform
