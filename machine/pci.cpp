#include "machine/pci.h"

#include "hw/device.h"
#include "hw/pci_bridge.h"
#include "machine/pc.h"
#include "platform/platform.h"

namespace machine {

namespace {

// The BIOS is read-only memory on the board: the machine owns it like its other parts, and a
// power cycle leaves it as it is.
struct PciFirmware : hw::Device {
  PciFirmware(platform::Platform& plat, const PciSetup& setup)
      : bios(plat, setup.directory, setup.code, setup.faults) {}
  void PowerOnReset() override {}
  platform::PciBios bios;
};

}  // namespace

PciSetup PciVariantSetup(PciVariant variant) {
  PciSetup s;
  constexpr uint8_t kRoutedElsewhere = 0x88 | 2;
  switch (variant) {
    case PciVariant::kAbsent:
      s.bios = false;
      break;
    case PciVariant::kNoIsaBridge:
      s.bridge = false;
      break;
    case PciVariant::kPlain:
      break;
    case PciVariant::kExcludedDevice:
      s.bridge_device = kExcludedBridgeDevice;
      break;
    case PciVariant::kOtherVendor:
      s.bridge_vendor = kOtherVendor;
      break;
    case PciVariant::kRestricted:
      s.bridge_revision = 1;
      s.companion = true;
      break;
    case PciVariant::kRoute0InUse:
      s.route0 = kRoutedElsewhere;
      break;
    case PciVariant::kRoute1InUse:
      s.route1 = kRoutedElsewhere;
      break;
    case PciVariant::kBothInUse:
      s.route0 = s.route1 = kRoutedElsewhere;
      break;
  }
  return s;
}

PciMachine AddPci(Pc& pc, const PciSetup& setup) {
  PciMachine m;
  m.config = &pc.AddDevice<hw::PciConfigSpace>(pc.plat().bus);
  m.config->AddFunction(kHostBridgeDevFn, kBridgeVendor, 0x2A10, hw::pci::kHostBridgeClass, 0);
  if (setup.bridge) {
    m.config->AddIsaBridge(kIsaBridgeDevFn, setup.bridge_vendor, setup.bridge_device, setup.bridge_revision);
    m.config->SetPowerOnValue(kIsaBridgeDevFn, hw::pci::kDmaRoute0, setup.route0);
    m.config->SetPowerOnValue(kIsaBridgeDevFn, hw::pci::kDmaRoute1, setup.route1);
  }
  if (setup.companion) m.config->AddFunction(kCompanionDevFn, kBridgeVendor, kCompanionDevice, 0x010180, 0);
  if (setup.bios) m.bios = &pc.AddDevice<PciFirmware>(pc.plat(), setup).bios;
  return m;
}

}  // namespace machine
