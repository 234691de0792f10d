// Configuration discovery: where the chip's functions sit and by which route the chip is
// configured. The configuration manager and the PnP BIOS are asked first; without them a legacy
// probe finds the chip and the [QFM3CV.DRV] keys place its functions. Runs once, at Device_Init.
#include <cstring>

#include "platform/ddb.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/chip_protocol.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/discovery/isa_pnp.h"
#include "vqfm3cv/discovery/settings.h"

namespace vqfm3cv {

namespace {

constexpr uint16_t kConfigManagerId = 0x34;
constexpr uint16_t kCmGetVersion = 0;

// The PnP BIOS installation structure sits on a 16-byte boundary of the BIOS area.
constexpr uint32_t kBiosArea = 0xF0000;
constexpr uint32_t kBiosAreaBytes = 0xFFFF;
constexpr uint32_t kPnpHeaderAlign = 16;
constexpr char kPnpSignature[4] = {'$', 'P', 'n', 'P'};
constexpr uint32_t kPnpHeaderLength = 0x05;
constexpr uint32_t kPnpHeaderEntryOffset = 0x11;

constexpr uint32_t kNone = 0xFFFFFFFF;

// The codec range programmed at 0x604 answers four ports higher.
constexpr uint32_t kWssShiftedProgrammed = 0x604;
constexpr uint32_t kWssShiftedDecoded = 0x608;

// Will ask the PnP BIOS for its node count (function 0); no node is seen until it does.
uint32_t PnpBiosNodeCount(Vqfm3cv&) { return 0; }

}  // namespace

bool CmPresent(Vqfm3cv& d) {
  platform::Regs r;
  r.eax = 0;
  d.plat.services.Call(platform::ServiceNumber(kConfigManagerId, kCmGetVersion), r);
  return !r.carry() && r.eax != 0;  // not loaded: EAX 0 with the carry
}

// Will read the chip's resources from the configuration manager's allocation.
bool DiscoverByConfigManager(Vqfm3cv&) { return false; }
// Will read the chip's resources from its PnP BIOS node.
bool DiscoverByPnpBios(Vqfm3cv&) { return false; }

bool PnpBiosFind(Vqfm3cv& d) {
  const uint32_t area = d.vmm.MapPhysToLinear(kBiosArea, kBiosAreaBytes, 0);
  if (area == 0xFFFFFFFF) return false;
  const auto bios = d.mem.Span(area, kBiosAreaBytes);
  for (uint32_t offset = 0; offset + sizeof kPnpSignature <= bios.size(); offset += kPnpHeaderAlign) {
    if (std::memcmp(&bios[offset], kPnpSignature, sizeof kPnpSignature) != 0) continue;
    // A length of 0 or one running past the area is no structure.
    const uint32_t length = bios[offset + kPnpHeaderLength];
    if (length == 0 || offset + length > bios.size()) continue;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = uint8_t(sum + bios[offset + i]);
    if (sum != 0) continue;
    d.discovery.PnpBiosHeader = area + offset;
    d.discovery.PnpBiosEntry.offset = d.mem.Read16(area + offset + kPnpHeaderEntryOffset);
    return PnpBiosNodeCount(d) != 0;
  }
  return false;
}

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
  ReadTonegenKeys(d);
  return true;
}

}  // namespace vqfm3cv
