// The first discovery path: the configuration manager's allocation for each of the chip's
// devices, read into ConfigBuffer; and the parser that both plug-and-play paths share.
#include "vqfm3cv/discovery/config_manager.h"

#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/chip_protocol.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/discovery/settings.h"

namespace vqfm3cv {

namespace {

namespace cb = config_buffer;

constexpr uint16_t kConfigManagerId = 0x34;
constexpr uint16_t kCmGetVersion = 0;
constexpr uint16_t kCmGetConfig = 1;

// A manager that never stops answering must not keep discovery asking: no machine has more
// device nodes than this.
constexpr uint32_t kCmMaxDeviceIndex = 1024;

constexpr uint32_t kNone = 0xFFFFFFFF;

// The start-up block: the 64 KB node area first, the smaller areas after it.
constexpr uint32_t kNodeAreaBytes = 0x10000;
constexpr uint32_t kConfigBufferAt = 0x10000;
constexpr uint32_t kNodeCountAreaAt = 0x10100;
constexpr uint32_t kStackBottomAt = 0x10200;
constexpr uint32_t kStartupBytes = 0x11000;

uint16_t IoCount(Vqfm3cv& d) { return d.mem.Read16(d.discovery.ConfigBuffer + cb::kIoCount); }
uint16_t IoBase(Vqfm3cv& d, uint32_t i) { return d.mem.Read16(d.discovery.ConfigBuffer + cb::kIoBase + 2 * i); }

// The first I/O base of the found device, when it has one.
uint16_t FirstIoBase(Vqfm3cv& d) { return IoCount(d) != 0 ? IoBase(d, 0) : 0; }

bool IrqAccepted(Vqfm3cv& d, uint8_t line) {
  switch (line) {
    case 5:
    case 7:
    case 9:
    case 10:
    case 11:
      return true;
    case 3:
      return d.config().FirstGenPort == 0;
    default:
      return false;
  }
}

}  // namespace

bool CmPresent(Vqfm3cv& d) {
  platform::Regs r;
  r.eax = 0;
  d.services.Call(platform::ServiceNumber(kConfigManagerId, kCmGetVersion), r);
  return !r.carry() && r.eax != 0;  // not loaded: EAX 0 with the carry
}

bool StartupData(Vqfm3cv& d) {
  DiscoveryState& s = d.discovery;
  if (s.StartupData) return true;
  s.StartupData = d.vmm.HeapAllocate(kStartupBytes, platform::kHeapZeroInit);
  if (!s.StartupData) return false;
  s.NodeArea = s.StartupData;
  s.ConfigBuffer = s.StartupData + kConfigBufferAt;
  s.NodeCountArea = s.StartupData + kNodeCountAreaAt;
  s.BiosCallStack = s.StartupData + kStartupBytes;
  static_assert(kNodeAreaBytes <= kConfigBufferAt && kConfigBufferAt + cb::kBytes <= kNodeCountAreaAt &&
                kNodeCountAreaAt + 8 <= kStackBottomAt && kStackBottomAt < kStartupBytes);
  return true;
}

void ReleaseStartupData(Vqfm3cv& d) {
  DiscoveryState& s = d.discovery;
  if (!s.StartupData) return;
  d.vmm.HeapFree(s.StartupData, 0);
  s.StartupData = s.ConfigBuffer = s.NodeArea = s.NodeCountArea = s.BiosCallStack = 0;
}

bool CmFindDevice(Vqfm3cv& d, uint32_t id) {
  for (uint32_t index = 0; index < kCmMaxDeviceIndex; ++index) {
    platform::Regs r;
    r.eax = 0;
    r.ebx = index;
    r.edi = d.discovery.ConfigBuffer;
    d.services.Call(platform::ServiceNumber(kConfigManagerId, kCmGetConfig), r);
    if (r.eax != 0) return false;
    if (d.mem.Read32(d.discovery.ConfigBuffer + cb::kDeviceId) == id) return true;
  }
  return false;
}

uint32_t ConfigBusType(Vqfm3cv& d) { return d.mem.Read32(d.discovery.ConfigBuffer + cb::kBusType); }

namespace {

// The field a reported base belongs to by its range; nullptr when it fits none.
uint32_t HardwareConfig::*PortField(uint32_t base) {
  if (base >= 0x220 && base <= 0x2FF) return &HardwareConfig::SbBase;
  if (base >= 0x300 && base <= 0x37F) return &HardwareConfig::MpuBase;
  if (base >= 0x380 && base <= 0x52F) return &HardwareConfig::FmBase;
  if (base >= 0x530 && base <= 0xF7F) return &HardwareConfig::WssBase;
  return nullptr;
}

}  // namespace

bool ClassifyPort(Vqfm3cv& d, uint32_t base) {
  const auto field = PortField(base);
  if (!field) return false;
  // A base on the PC's own ports or on another function's leaves its function without one.
  d.config().*field = PlaceReportedBase(d, field, base) ? base : 0;
  return true;
}

bool ParsePorts(Vqfm3cv& d) {
  HardwareConfig& c = d.config();
  c.ControlBase = 0;
  auto fail = [&c] {
    c.SbBase = c.WssBase = c.FmBase = c.MpuBase = 0;
    return false;
  };
  const uint16_t count = IoCount(d);
  if (count != 4 && count != 5) return fail();
  c.WssEnabled = 1;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!ClassifyPort(d, IoBase(d, i))) return fail();
  }
  // The fifth range fits no class; judged like the others, a refused one is no control block.
  if (count == 5 && IoBase(d, 4) != 0 && PlaceReportedBase(d, &HardwareConfig::ControlBase, IoBase(d, 4)))
    c.ControlBase = IoBase(d, 4);
  return true;
}

bool ParseIrqs(Vqfm3cv& d) {
  HardwareConfig& c = d.config();
  const uint32_t buffer = d.discovery.ConfigBuffer;
  const uint16_t count = d.mem.Read16(buffer + cb::kIrqCount);
  const uint8_t first = d.mem.Read8(buffer + cb::kIrqList);
  const uint8_t second = d.mem.Read8(buffer + cb::kIrqList + 1);
  bool ok = false;
  if (count == 1) {
    c.WssIrq = c.SbIrq = c.MpuIrq = first;
    ok = IrqAccepted(d, first);
  } else if (count >= 2) {
    c.WssIrq = first;
    c.SbIrq = c.MpuIrq = second;
    ok = first != second && IrqAccepted(d, first) && IrqAccepted(d, second);
  }
  if (!ok) c.WssIrq = c.SbIrq = c.MpuIrq = kNone;
  return ok;
}

bool CheckDmaPair(uint32_t playback, uint32_t capture) {
  return (playback == 0 && capture == 1) || (playback == 1 && capture == 0) || (playback == 3 && capture == 0);
}

bool ParseDmas(Vqfm3cv& d) {
  HardwareConfig& c = d.config();
  const uint32_t buffer = d.discovery.ConfigBuffer;
  const uint16_t count = d.mem.Read16(buffer + cb::kDmaCount);
  const uint8_t first = d.mem.Read8(buffer + cb::kDmaList);
  const uint8_t second = d.mem.Read8(buffer + cb::kDmaList + 1);
  bool ok = false;
  if (count == 1) {
    c.PlaybackDma = c.CaptureDma = c.SbDma = first;
    // The chip's functions reach only the first controller's channels; 8 is an empty mask.
    ok = first <= 3;
  } else if (count >= 2) {
    c.PlaybackDma = first;
    c.CaptureDma = c.SbDma = second;
    ok = CheckDmaPair(first, second);
  }
  if (!ok) c.PlaybackDma = c.CaptureDma = c.SbDma = kNone;
  return ok;
}

bool ParseConfigBuffer(Vqfm3cv& d) { return ParsePorts(d) && ParseIrqs(d) && ParseDmas(d); }

bool RunDeviceIdSequence(Vqfm3cv& d, const std::function<bool(uint32_t id)>& find) {
  HardwareConfig& c = d.config();
  if (find(kIdFirstGenPort)) {
    // A refused port is none: the first-generation audio device's default may still follow.
    const uint16_t port = FirstIoBase(d);
    c.FirstGenPort = port == 0 || PlaceReportedBase(d, &HardwareConfig::FirstGenPort, port) ? port : 0;
  }
  // A gameport with no range is switched off, not on.
  if (find(kIdGamePort) && FirstIoBase(d) != 0) c.GamePortEnabled = 1;
  if (find(kIdFirstGenAudio)) {
    if (c.FirstGenPort == 0) c.FirstGenPort = chip::kFirstGenPortDefault;
  } else {
    if (find(kIdGamePort2) && FirstIoBase(d) != 0) c.GamePortEnabled = 1;
    if (!find(kIdAudio)) return false;
  }
  return ParseConfigBuffer(d);
}

bool DiscoverByConfigManager(Vqfm3cv& d) {
  if (!StartupData(d)) return false;
  if (!RunDeviceIdSequence(d, [&d](uint32_t id) { return CmFindDevice(d, id); })) return false;
  const uint8_t bus = uint8_t(ConfigBusType(d));
  HardwareConfig& c = d.config();
  if (bus == 0x10) {
    c.ConfigRoute = kRouteConfigMode;
  } else if (bus != 0) {
    c.ConfigRoute = kRouteFirstGen;
  }
  return true;
}

}  // namespace vqfm3cv
