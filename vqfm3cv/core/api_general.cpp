// API functions 0 to 17 and 63: version, the instance copy, acquire and release, event bits,
// MIDI input, MPU-401 interrupt routing, DMA buffer A, DMA position, and counters and flags.
#include <algorithm>
#include <optional>

#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/api.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/config.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace {

uint32_t FirstInstance(Vqfm3cv& d) {
  InterruptsOff guard(d.cpu);
  const uint32_t node = d.vmm.ListGetFirst(d.core.InstanceList);
  return node ? d.mem.Read32(node) : 0;
}

// A ring-3 range [offset, offset + length) in the caller's segment: the whole range must lie
// inside the segment (selector limit, or 64 KB in V86 mode) before ring 0 touches it.
uint32_t MapClientRange(ApiCall& call, uint16_t segment, uint32_t offset, uint32_t length) {
  // The limit is the last valid offset, hence the -1: offset 0xFFF0 with length 0x10 ends at
  // 0xFFFF and fits a 64 KB segment, while length 0x11 ends at 0x10000 and fails. The sum is
  // 64-bit so that a large offset cannot wrap round to a small one. An empty range is refused, and
  // callers test for 0xFFFFFFFF before they touch memory.
  const auto s = call.d.vmm.ClientSegment(call.vm, segment);
  if (!s || length == 0 || uint64_t(offset) + length - 1 > s->limit) return 0xFFFFFFFF;
  return call.d.vmm.MapFlat(call.vm, segment, offset);
}

// Links a resource bit to the base address kind that FindInstance searches by, and to the owner
// fields that API 2 and 3 read straight from instance memory. Both functions must test for
// kResControl before using the offsets, since its zeros do not point at an owner.
struct ResourceRow {
  uint32_t bit;
  int row;
  size_t owner, last_owner;  // offsets in DeviceInstance; 0 when the bit owns nothing
};

// The order in which API 2 and 3 pick the bit that names the function's base.
constexpr ResourceRow kResourceRows[] = {
    {kResWaveOut, kRowWssBase, offsetof(DeviceInstance, WaveOutOwner), offsetof(DeviceInstance, WaveOutLastOwner)},
    {kResWaveIn, kRowWssBase, offsetof(DeviceInstance, WaveInOwner), offsetof(DeviceInstance, WaveInLastOwner)},
    {kResFm, kRowFmBase, offsetof(DeviceInstance, FmOwner), offsetof(DeviceInstance, FmLastOwner)},
    {kResMidiOut, kRowMpuBase, offsetof(DeviceInstance, MidiOutOwner), offsetof(DeviceInstance, MidiOutLastOwner)},
    {kResMidiIn, kRowMpuBase, offsetof(DeviceInstance, MidiInOwner), offsetof(DeviceInstance, MidiInLastOwner)},
    {kResSbAlt, kRowSbBase, offsetof(DeviceInstance, SbOwner), offsetof(DeviceInstance, SbLastOwner)},
    {kResSb, kRowSbBase, offsetof(DeviceInstance, SbOwner), offsetof(DeviceInstance, SbLastOwner)},
    {kResControl, kRowControlBase, 0, 0},
};

// Table order decides, not the value of the bit: a mask with both kResWaveOut and kResFm gives the
// wave-out row. Null means that no known bit is set.
const ResourceRow* PickRow(uint32_t mask) {
  for (const ResourceRow& r : kResourceRows)
    if (mask & r.bit) return &r;
  return nullptr;
}

// The first-generation port that APIs 8 and 9 use; 0 when there is none to use.
uint16_t RoutingPort(Vqfm3cv& d) {
  return d.config().ConfigRoute == kRouteFromPnp ? 0xF86 : d.core.ClaimedFirstGenPort;
}

// Shared by API 10 and 11. Both directions use buffer A of the first instance, and the caller must
// own the matching side: wave out to write, wave in to read. AX is 1 on success and 0 on each
// failure.
bool CopyDmaBuffer(ApiCall& call, bool to_buffer) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = FirstInstance(d);
  if (!instance) return SetAx(call.client, 0), false;
  const DeviceInstance& inst = d.Instance(instance);
  if ((to_buffer ? inst.WaveOutOwner : inst.WaveInOwner) != call.vm) return SetAx(call.client, 0), false;
  // BX is the offset in the buffer, CX the byte count and ES:DI the caller's memory.
  const uint16_t offset = Lo16(call.client.ebx), count = Lo16(call.client.ecx);
  const uint32_t linear = MapClientRange(call, call.client.es, Lo16(call.client.edi), count);
  // The sum is taken in 32 bits because two 16-bit values can pass 0xFFFF: 0xFFFF + 2 must compare
  // as 0x10001, not as 1. A copy that ends exactly at BufferASize is accepted.
  if (linear == 0xFFFFFFFF || count == 0 || uint32_t(offset) + count > inst.BufferASize)
    return SetAx(call.client, 0), false;
  auto buffer = d.mem.Span(inst.BufferALinear + offset, count);
  if (to_buffer) {
    d.mem.ReadBytes(linear, buffer.data(), count);
  } else {
    d.mem.WriteBytes(linear, buffer.data(), count);
  }
  SetAx(call.client, 1);
  return true;
}

}  // namespace

// The answer comes from the driver's own version service, so ring 3 gets the low word of what
// ring-0 callers get.
bool ApiGetVersion(ApiCall& call) {
  const platform::Regs r = call.d.CallService(platform::ServiceNumber(kDeviceId, kServiceGetVersion), {});
  SetAx(call.client, Lo16(r.eax));
  return true;
}

bool ApiCopyInstance(ApiCall& call) {
  Vqfm3cv& d = call.d;
  if (Lo16(call.client.eax) != 0) return SetAx(call.client, 0), false;
  const uint32_t instance = KeyedInstance(call);
  if (!instance) return SetAx(call.client, 0), false;
  const uint16_t es = call.client.es, bx = Lo16(call.client.ebx);
  const uint32_t head = MapClientRange(call, es, bx, 4);
  if (head == 0xFFFFFFFF) return SetAx(call.client, 0), false;
  const uint32_t n = d.mem.Read32(head);
  if (n == 0 || n > sizeof(DeviceInstance)) return SetAx(call.client, 0), false;
  const uint32_t linear = MapClientRange(call, es, bx, std::max<uint32_t>(n, 4));
  if (linear == 0xFFFFFFFF) return SetAx(call.client, 0), false;
  d.mem.WriteBytes(linear, d.mem.Span(instance, n).data(), n);
  SetAx(call.client, 1);
  return true;
}

// Steps shared by API 2 and 3: the base in AX, the mask in BX, the function's row and the
// instance. False with the client's answer set when the call ends here.
struct ResourceCall {
  const ResourceRow* row;
  uint32_t instance;
  uint32_t mask;
};
// The base in AX is matched against the kind of base that the mask selects, so the same number can
// be valid with one bit and unknown with another. A zero base or no matching instance gives
// kApiResultFailure.
static std::optional<ResourceCall> LookUpResource(ApiCall& call) {
  const uint16_t base = Lo16(call.client.eax);
  const uint32_t mask = Lo16(call.client.ebx);
  if (base == 0) return SetAx(call.client, kApiResultFailure), std::nullopt;
  const ResourceRow* row = PickRow(mask);
  if (!row) return std::nullopt;  // AX unchanged
  const uint32_t instance = FindInstance(call.d, base, row->row);
  if (!instance) return SetAx(call.client, kApiResultFailure), std::nullopt;
  return ResourceCall{row, instance, mask};
}

bool ApiAcquire(ApiCall& call) {
  const auto r = LookUpResource(call);
  if (!r) return false;
  // The control resource has no owner fields, so it must leave before the last-owner read below.
  if (r->row->bit == kResControl) {
    AcquireResource(call.d, r->instance, call.vm, r->mask);
    SetAx(call.client, kApiResultOk);
    return true;
  }
  // Read before AcquireResource, which records the new VM as last owner. A last owner of 0 or of
  // another VM gives 0x8000, telling the caller that the device may not be in the state it left;
  // the same VM gives 0. A refusal replaces either with 2.
  const uint32_t last_owner = call.d.mem.Read32(r->instance + uint32_t(r->row->last_owner));
  SetAx(call.client, last_owner != call.vm ? kApiResultAcquiredNew : kApiResultOk);
  if (!AcquireResource(call.d, r->instance, call.vm, r->mask)) return SetAx(call.client, kApiResultRefused), false;
  return true;
}

bool ApiRelease(ApiCall& call) {
  const auto r = LookUpResource(call);
  if (!r) return false;
  // ReleaseOne ignores a VM that is not the owner without reporting it, so the refusal is made
  // here. It also keeps such a call from reaching the power steps and the idle timer in
  // ReleaseResource.
  if (r->row->bit != kResControl && call.d.mem.Read32(r->instance + uint32_t(r->row->owner)) != call.vm)
    return SetAx(call.client, kApiResultRefused), false;
  ReleaseResource(call.d, r->instance, call.vm, r->mask);
  SetAx(call.client, kApiResultOk);
  return true;
}

// Reading leaves the bits set; the caller clears them with a separate ApiClearEvents. Both work on
// the current instance and take no key.
bool ApiGetEvents(ApiCall& call) {
  SetAx(call.client, call.d.Instance(call.d.core.CurrentInstance).EventBits);
  return true;
}

bool ApiClearEvents(ApiCall& call) {
  call.d.Instance(call.d.core.CurrentInstance).EventBits = 0;
  return true;
}

bool ApiMidiInRead(ApiCall& call) {
  const uint32_t instance = FindInstance(call.d, Lo16(call.client.ecx), kRowInstanceKey);
  if (!instance) return false;
  InterruptsOff guard(call.d.cpu);
  DeviceInstance& inst = call.d.Instance(instance);
  if (inst.MidiInRead == inst.MidiInWrite) {
    SetAx(call.client, 0xFFFF);
  } else {
    SetAx(call.client, inst.MidiInRing[inst.MidiInRead]);
    inst.MidiInRead = uint8_t((inst.MidiInRead + 1) % 64);
  }
  return true;
}

bool ApiMidiInFlush(ApiCall& call) {
  const uint32_t instance = KeyedInstance(call);
  if (!instance) return false;
  InterruptsOff guard(call.d.cpu);
  DeviceInstance& inst = call.d.Instance(instance);
  inst.MidiInRead = inst.MidiInWrite;
  return true;
}

bool ApiIrqRoutingOff(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  if (!instance) return false;
  InterruptsOff guard(d.cpu);
  if (d.core.SavedCtl3) return true;
  const DeviceInstance& inst = d.Instance(instance);
  if (inst.ChipGeneration >= 2) {
    d.core.SavedCtl3 = CtlRead(d, inst.ControlBase, ctl::kIrqRouting);
    CtlWrite(d, inst.ControlBase, ctl::kIrqRouting, uint8_t(d.core.SavedCtl3 & 0xBB));
  } else if (const uint16_t port = RoutingPort(d)) {
    // Without a first-generation port there is nothing to switch.
    d.core.SavedCtl3 = d.entry.discovery.ctl1_read(d, port, 3);
    d.entry.discovery.ctl1_write(d, port, 3, uint8_t(d.core.SavedCtl3 & 0xE3));
  }
  return true;
}

bool ApiIrqRoutingRestore(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  if (!instance) return false;
  InterruptsOff guard(d.cpu);
  if (d.core.SavedCtl3) {
    const DeviceInstance& inst = d.Instance(instance);
    if (inst.ChipGeneration >= 2) {
      CtlWrite(d, inst.ControlBase, ctl::kIrqRouting, d.core.SavedCtl3);
    } else if (const uint16_t port = RoutingPort(d)) {
      d.entry.discovery.ctl1_write(d, port, 3, d.core.SavedCtl3);
    }
  }
  d.core.SavedCtl3 = 0;
  return true;
}

bool ApiWriteDmaBuffer(ApiCall& call) { return CopyDmaBuffer(call, true); }
bool ApiReadDmaBuffer(ApiCall& call) { return CopyDmaBuffer(call, false); }

bool ApiGetDmaPosition(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = FirstInstance(d);
  const uint16_t which = Lo16(call.client.ebx);
  if (!instance || which == 0) return SetAx(call.client, 0xFFFF), false;
  const DeviceInstance& inst = d.Instance(instance);
  uint8_t channel = inst.PlaybackDma;
  if (which != 1) channel = inst.CaptureDma == 0 ? inst.PlaybackDma : inst.CaptureDma;
  if (channel == 0 || channel == 0xFF) return SetAx(call.client, 0xFFFF), false;
  SetAx(call.client, uint16_t(d.entry.codec.dma_read_address(d, channel)));
  return true;
}

bool ApiGetVmCount(ApiCall& call) {
  SetAx(call.client, call.d.core.VmInitCount);
  return true;
}

bool ApiSetFlag(ApiCall& call) {
  call.d.core.ApiFlagA = 1;
  return true;
}

bool ApiClearFlag(ApiCall& call) {
  call.d.core.ApiFlagA = 0;
  return true;
}

bool ApiNop(ApiCall&) { return true; }

bool ApiGetFlag(ApiCall& call) {
  SetAx(call.client, call.d.core.ApiFlagB);
  return true;
}

}  // namespace vqfm3cv
