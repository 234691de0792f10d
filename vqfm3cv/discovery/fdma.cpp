// Type-F DMA routing: the codec's channels written into the two DMA routing registers of an
// ISA bridge, found through the BIOS32 service directory and the PCI BIOS's 32-bit interface.
#include "vqfm3cv/discovery/fdma.h"

#include <cstdint>
#include <optional>

#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/pci_bios.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

namespace {

using platform::Regs;

namespace bios32 = platform::bios32;
namespace pcibios = platform::pcibios;

constexpr uint32_t kMapFailed = 0xFFFFFFFFu;
constexpr uint32_t kBiosArea = bios32::kAreaBase;
constexpr uint32_t kBiosAreaSize = bios32::kAreaSize;

constexpr uint32_t kIsaBridgeClass = 0x060100;
constexpr uint16_t kBridgeVendor = 0x8086;
constexpr uint16_t kExcludedBridge = 0x0484;
constexpr uint16_t kBridge122E = 0x122E;
constexpr uint8_t kVendorWord = 0;
constexpr uint8_t kDeviceWord = 2;
constexpr uint8_t kRevisionByte = 8;

constexpr uint8_t kRoute76 = 0x76;
constexpr uint8_t kRoute77 = 0x77;
constexpr uint8_t kRouteChannel = 0x07;
constexpr uint8_t kRouteFree = 4;
constexpr uint8_t kRouteTypeF = 0x88;

// An entry point the driver may call: inside the BIOS area it scanned. A directory whose bytes
// happen to sum right but name any other address is not followed into unknown memory.
bool InBiosArea(uint64_t physical) { return physical >= kBiosArea && physical < kBiosArea + kBiosAreaSize; }

// The bridge's registers hold channels 0-3 in their three channel bits; any other value (0xFF
// for an instance without the channel) would route some other channel or none.
bool Routable(uint8_t channel) { return channel <= 3; }

// A 32-bit BIOS entry inside the BIOS area may still hold no code: the far jump then runs
// nothing and says so, and the entry is taken as no BIOS at all, as the PnP BIOS path does.
bool CallBios32(Vqfm3cv& d, uint32_t entry, Regs& r) {
  return platform::FarJump(d.plat, platform::Vmm::kFlatCodeSelector, entry, r);
}

Regs CallPciBios(Vqfm3cv& d, Regs in) {
  if (!CallBios32(d, d.discovery.PciBiosEntry, in)) {
    in.set_ah(pcibios::kFuncNotSupported);
    in.set_carry(true);
  }
  return in;
}
bool Succeeded(const Regs& r) { return !r.carry() && r.ah() == pcibios::kSuccessful; }

bool FindPciBiosEntry(Vqfm3cv& d) {
  const uint32_t area = d.vmm.MapPhysToLinear(kBiosArea, kBiosAreaSize, 0);
  if (area == kMapFailed) return false;
  const auto bytes = d.mem.Span(area, kBiosAreaSize);
  std::optional<uint32_t> entry;
  for (uint32_t at = 0; at + bios32::kDirectoryBytes <= kBiosAreaSize; at += 16) {
    if (platform::LoadLe32(&bytes[at]) != bios32::kSignature) continue;
    if (platform::ByteSum(bytes.subspan(at, bios32::kDirectoryBytes)) != 0) continue;
    entry = platform::LoadLe32(&bytes[at + bios32::kEntryOffset]);
    break;
  }
  if (!entry || !InBiosArea(*entry)) return false;
  const uint32_t directory = d.vmm.MapPhysToLinear(*entry, 1, 0);
  if (directory == kMapFailed) return false;
  d.discovery.PciBiosEntry = directory;

  Regs r;
  r.eax = bios32::kPciService;
  r.ebx = 0;
  if (!CallBios32(d, directory, r) || r.al() != bios32::kServiceFound) return false;
  const uint64_t service = uint64_t(r.ebx) + r.edx;
  if (!InBiosArea(service)) return false;
  const uint32_t pci = d.vmm.MapPhysToLinear(uint32_t(service), 1, 0);
  if (pci == kMapFailed) return false;
  d.discovery.PciBiosEntry = pci;
  return true;
}

bool PciBiosPresent(Vqfm3cv& d) {
  Regs in;
  in.eax = pcibios::kPresent;
  const Regs r = CallPciBios(d, in);
  return Succeeded(r) && r.edx == pcibios::kPciSignature;
}

std::optional<uint16_t> PciReadConfigWord(Vqfm3cv& d, uint8_t reg) {
  Regs in;
  in.eax = pcibios::kReadConfigWord;
  in.ebx = d.discovery.IsaBridgeAddress;
  in.edi = reg;
  const Regs r = CallPciBios(d, in);
  if (!Succeeded(r)) return std::nullopt;
  return r.cx();
}

bool FindIsaBridge(Vqfm3cv& d) {
  Regs in;
  in.eax = pcibios::kFindClassCode;
  in.ecx = kIsaBridgeClass;
  in.esi = 0;
  const Regs r = CallPciBios(d, in);
  if (!Succeeded(r)) return false;
  d.discovery.IsaBridgeAddress = r.bx();
  const auto vendor = PciReadConfigWord(d, kVendorWord);
  if (!vendor || *vendor != kBridgeVendor) return false;
  const auto device = PciReadConfigWord(d, kDeviceWord);
  return device && *device != kExcludedBridge;
}

bool HasBridge122E(Vqfm3cv& d) {
  Regs in;
  in.eax = pcibios::kFindDevice;
  in.ecx = kBridge122E;
  in.edx = kBridgeVendor;
  in.esi = 0;
  return Succeeded(CallPciBios(d, in));
}

uint8_t PciReadBridgeByte(Vqfm3cv& d, uint8_t reg) {
  Regs in;
  in.eax = pcibios::kReadConfigByte;
  in.ebx = d.discovery.IsaBridgeAddress;
  in.edi = reg;
  return CallPciBios(d, in).cl();
}

void PciWriteBridgeByte(Vqfm3cv& d, uint8_t reg, uint8_t value) {
  Regs in;
  in.eax = pcibios::kWriteConfigByte;
  in.ebx = d.discovery.IsaBridgeAddress;
  in.edi = reg;
  in.ecx = value;
  CallPciBios(d, in);
}

uint8_t PciReadBridgeRevision(Vqfm3cv& d) { return PciReadBridgeByte(d, kRevisionByte); }

bool RouteIsFree(uint8_t value) { return (value & kRouteChannel) == kRouteFree; }
bool RouteHolds(uint8_t value, uint8_t channel) { return (value & kRouteChannel) == channel; }

// Frees the register that routes `channel`, 0x76 looked at first; the register freed, or 0.
uint8_t FreeRouteOf(Vqfm3cv& d, uint8_t channel) {
  for (const uint8_t reg : {kRoute76, kRoute77}) {
    if (RouteHolds(PciReadBridgeByte(d, reg), channel)) {
      PciWriteBridgeByte(d, reg, kRouteFree);
      return reg;
    }
  }
  return 0;
}

}  // namespace

void FdmaSetup(Vqfm3cv& d, uint32_t instance) {
  DiscoveryState& s = d.discovery;
  s.PlaybackDisabled = uint16_t(ReadPlaybackDisabled(d));
  s.CaptureDisabled = uint16_t(ReadCaptureDisabled(d));
  const uint8_t playback = d.Instance(instance).PlaybackDma;
  const uint8_t capture = d.Instance(instance).CaptureDma;
  // A channel the bridge cannot hold counts as switched off.
  const bool playback_allowed = s.PlaybackDisabled == 0 && Routable(playback);
  const bool capture_allowed = s.CaptureDisabled == 0 && Routable(capture);
  if (!playback_allowed && !capture_allowed) return;
  if (!FindPciBiosEntry(d) || !PciBiosPresent(d) || !FindIsaBridge(d)) return;

  // Asked only when a step depends on it, and then once.
  std::optional<bool> restricted;
  auto is_restricted = [&] {
    if (!restricted) {
      restricted = false;
      if (HasBridge122E(d)) {
        const uint8_t revision = PciReadBridgeRevision(d);
        restricted = revision == 1 || revision == 2;
      }
    }
    return *restricted;
  };
  DeviceInstance& inst = d.Instance(instance);
  auto route_playback = [&](uint8_t reg) {
    PciWriteBridgeByte(d, reg, uint8_t(kRouteTypeF | playback));
    inst.FdmaPlaybackRouted = 1;
  };
  auto route_capture = [&](uint8_t reg) {
    PciWriteBridgeByte(d, reg, uint8_t(kRouteTypeF | capture));
    inst.FdmaCaptureRouted = 1;
  };

  bool playback_routed = false, capture_routed = false;
  if (RouteIsFree(PciReadBridgeByte(d, kRoute76))) {
    if (playback_allowed) {
      route_playback(kRoute76);
      playback_routed = true;
    } else if (playback != capture && capture_allowed && !is_restricted()) {
      route_capture(kRoute76);
      capture_routed = true;
    } else {
      return;
    }
  }
  if (is_restricted()) return;
  if (!RouteIsFree(PciReadBridgeByte(d, kRoute77))) return;
  if (!playback_routed && playback_allowed) {
    route_playback(kRoute77);
  } else if (playback != capture && !capture_routed && capture_allowed) {
    route_capture(kRoute77);
  }
}

void FdmaUndo(Vqfm3cv& d, uint32_t instance) {
  if (d.Instance(instance).FdmaPlaybackRouted && FreeRouteOf(d, d.Instance(instance).PlaybackDma))
    d.Instance(instance).FdmaPlaybackRouted = 0;
  // A capture channel taken out for the Sound Blaster is in neither register and keeps its mark.
  if (d.Instance(instance).FdmaCaptureRouted && FreeRouteOf(d, d.Instance(instance).CaptureDma))
    d.Instance(instance).FdmaCaptureRouted = 0;
}

void FdmaSuspendCapture(Vqfm3cv& d, uint32_t instance) {
  if (!d.Instance(instance).FdmaCaptureRouted) return;
  if (const uint8_t reg = FreeRouteOf(d, d.Instance(instance).CaptureDma)) d.discovery.FdmaCaptureRegister = reg;
}

void FdmaResumeCapture(Vqfm3cv& d, uint32_t instance) {
  if (!d.Instance(instance).FdmaCaptureRouted) return;
  if (const uint8_t reg = d.discovery.FdmaCaptureRegister)
    PciWriteBridgeByte(d, reg, uint8_t(kRouteTypeF | d.Instance(instance).CaptureDma));
}

}  // namespace vqfm3cv
