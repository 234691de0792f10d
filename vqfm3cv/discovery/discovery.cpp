// Configuration discovery: where the chip's functions sit and by which route the chip is
// configured. The configuration manager and the PnP BIOS are asked first; without them a legacy
// probe finds the chip and the [QFM3CV.DRV] keys place its functions. Runs once, at Device_Init.
#include "platform/services.h"
#include "shared/chip_protocol.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/discovery/config_manager.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/discovery/isa_pnp.h"
#include "vqfm3cv/discovery/settings.h"

namespace vqfm3cv {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

// The codec range programmed at 0x604 answers four ports higher.
constexpr uint32_t kWssShiftedProgrammed = 0x604;
constexpr uint32_t kWssShiftedDecoded = 0x608;

}  // namespace

uint8_t DiscoveredFromPnp(Vqfm3cv& d) { return d.discovery.ResourcesFromPnp; }

bool DiscoverHardware(Vqfm3cv& d) {
  HardwareConfig& c = d.config();
  d.discovery.ResourcesFromPnp = 1;
  c.InstanceKey = 0;
  c.FirstGenPort = c.ControlBase = c.FmBase = c.WssBase = c.SbBase = c.MpuBase = 0;
  c.WssIrq = c.SbIrq = c.MpuIrq = c.PlaybackDma = c.CaptureDma = c.SbDma = kNone;
  c.Ctl6Value = 0x61;
  c.ConfigRoute = kRouteFromPnp;
  c.GamePortEnabled = 0;

  const bool from_pnp = (CmPresent(d) && DiscoverByConfigManager(d)) || (PnpBiosFind(d) && DiscoverByPnpBios(d));
  if (!from_pnp) {
    d.discovery.ResourcesFromPnp = 0;
    if (ProbeConfigModeChip(d)) {
      c.ConfigRoute = kRouteConfigMode;
      ReadControlAddressKey(d, 0x370);
    } else {
      c.ConfigRoute = kRouteFirstGen;
      c.FirstGenPort = chip::kFirstGenPortDefault;
      if (Ctl1Read(d, chip::kFirstGenPortDefault, chip::first_gen_reg::kMisc) == 0xFF) {
        ReleaseStartupData(d);
        CriticalExit(d);
        return false;
      }
    }

    ReadWssKeys(d, 10, 0, 1, 0x530);
    c.FmBase = 0x388;
    ReadFmKey(d, true);
    ReadMpuKeys(d, true, 5, 0x330);
    ReadSbKeys(d, true, 5, 1, 0x220);
    ReadGamePortKey(d, true);

    if (c.ConfigRoute == kRouteConfigMode) {
      ProgramConfigModeChip(d);
      if (c.WssBase == kWssShiftedProgrammed) c.WssBase = kWssShiftedDecoded;
    } else if (c.WssBase == kWssShiftedDecoded) {
      // The first-generation port selects this block by the lower base.
      c.WssBase = kWssShiftedProgrammed;
    }
  }
  ReleaseStartupData(d);
  ReadTonegenKeys(d);
  return true;
}

}  // namespace vqfm3cv
