/*
 * Describes and builds the PCI hardware of a simulated machine. PciVariantSetup starts from the
 * default PciSetup and changes just the fields that set one kind of machine apart; AddPci turns
 * such a setup into devices. The Pc owns those devices, so the pointers in the returned PciMachine
 * are borrowed.
 */
#include "machine/pci.h"

#include "hw/pci_bridge.h"
#include "machine/firmware.h"
#include "machine/pc.h"
#include "platform/platform.h"

namespace machine {

PciSetup PciVariantSetup(PciVariant variant) {
  PciSetup s;
  // 0x8A in place of the default 0x04, so the register reads as already routing channel 2.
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
    // Without a bridge, route0 and route1 have no effect.
    m.config->SetPowerOnValue(kIsaBridgeDevFn, hw::pci::kDmaRoute0, setup.route0);
    m.config->SetPowerOnValue(kIsaBridgeDevFn, hw::pci::kDmaRoute1, setup.route1);
  }
  if (setup.companion) m.config->AddFunction(kCompanionDevFn, kBridgeVendor, kCompanionDevice, 0x010180, 0);
  // Without a BIOS, bios stays null while config is still set, so callers test bios before using
  // it.
  if (setup.bios)
    m.bios = &pc.AddDevice<Firmware<platform::PciBios>>(pc.plat(), setup.directory, setup.code, setup.faults).part;
  return m;
}

}  // namespace machine
