// The PCI side of a PC: the BIOS32 service directory and the PCI BIOS in the BIOS area, and the
// configuration space of bus 0 with a host bridge and a PCI-to-ISA bridge, in each of the kinds
// of machine the hardware driver tells apart. The standard machine has none of it; a test adds it
// before the boot.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/pci_bios.h"

namespace hw {
class PciConfigSpace;
}  // namespace hw

namespace machine {

class Pc;

// Identities on the machine's bus 0.
inline constexpr uint16_t kBridgeVendor = 0x8086;
inline constexpr uint16_t kOtherVendor = 0x1D5A;
inline constexpr uint16_t kPlainBridgeDevice = 0x2A00;  // a bridge with the routing registers
inline constexpr uint16_t kExcludedBridgeDevice = 0x0484;
inline constexpr uint16_t kCompanionDevice = 0x122E;
inline constexpr uint8_t kHostBridgeDevFn = 0x00;    // device 0
inline constexpr uint8_t kIsaBridgeDevFn = 0x38;     // device 7, function 0
inline constexpr uint8_t kCompanionDevFn = 0x39;     // device 7, function 1

// Where the BIOS's 32-bit structures sit: clear of the F segment, where other BIOS structures
// are searched for.
inline constexpr uint32_t kBios32Directory = 0xE6F40;
inline constexpr uint32_t kBios32Code = 0xE6F50;  // the directory's entry; the PCI BIOS's 16 bytes on

struct PciSetup {
  bool bios = true;    // the directory and the PCI BIOS are there
  bool bridge = true;  // an ISA bridge is on the bus
  uint16_t bridge_vendor = kBridgeVendor;
  uint16_t bridge_device = kPlainBridgeDevice;
  uint8_t bridge_revision = 0;
  bool companion = false;  // a function of vendor 0x8086, device 0x122E beside the bridge
  uint8_t route0 = 0x04, route1 = 0x04;  // the routing registers at power-on (4: free)
  uint32_t directory = kBios32Directory;
  uint32_t code = kBios32Code;
  platform::PciBiosFaults faults;
};

// The kinds of machine the driver's Type-F routing tells apart.
enum class PciVariant {
  kAbsent,          // no BIOS32 directory at all
  kNoIsaBridge,     // a PCI BIOS, but only a host bridge on the bus
  kPlain,           // the bridge with both routing registers free
  kExcludedDevice,  // the bridge of device 0x0484
  kOtherVendor,     // an ISA bridge of another vendor
  kRestricted,      // the bridge at revision 1 with the 0x122E function beside it
  kRoute0InUse,     // register 0x76 already routes channel 2
  kRoute1InUse,     // register 0x77 already routes channel 2
  kBothInUse,
};
PciSetup PciVariantSetup(PciVariant variant);

struct PciMachine {
  platform::PciBios* bios = nullptr;  // nullptr without BIOS
  hw::PciConfigSpace* config = nullptr;
};
// Adds the configuration space (always) and, when the setup says so, the BIOS. Before Boot.
PciMachine AddPci(Pc& pc, const PciSetup& setup);

}  // namespace machine
