// The codec function: what the bring-up claims from VPICD and VDMAD, traps and allocates, and
// the teardown that releases each of those only where it is set, so that it also undoes a
// bring-up that stopped half-way. Ownership changes only switch local trapping and the chip's
// DMA enables.
#include "vqfm3cv/codec/codec_function.h"

#include <optional>

#include "platform/code_table.h"
#include "platform/io_access.h"
#include "platform/regs.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/dma_program.h"
#include "vqfm3cv/codec/mix_ring.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupt_state.h"
#include "vqfm3cv/core/interrupts.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/core/vxd_calls.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

namespace {

using platform::Regs;

constexpr uint32_t kResultOk = 0x00;
constexpr uint32_t kResultNoMemory = 0x13;
constexpr uint32_t kResultMissing = 0x24;
constexpr uint8_t kConfigDmaEnable = 0x04;  // WSS+0 bit that CodecDmaDisable clears
constexpr uint8_t kCtl6CodecDma = 0x33;     // control register 6: the codec's DMA enables
constexpr uint8_t kCtl6CodecDmaOff = 0xDD;
constexpr uint8_t kModeIdWrite = 0x40;      // I12: mode 2, where I16-I31 are reachable
constexpr uint8_t kFeature1Enable = 0x80;
constexpr uint8_t kDemandModeMask = 0x3F;   // VDMAD mode byte without the transfer-mode bits

// The configuration register's interrupt and DMA bits; nullopt for a line or channel it
// cannot express.
std::optional<uint8_t> WssConfigValue(const DeviceInstance& inst) {
  uint8_t irq_bits;
  switch (inst.WssIrq) {
    case 7: irq_bits = 0x08; break;
    case 9: irq_bits = 0x10; break;
    case 10: irq_bits = 0x18; break;
    case 11: irq_bits = 0x20; break;
    default: return std::nullopt;
  }
  uint8_t dma_bits;
  switch (inst.PlaybackDma) {
    case 0: dma_bits = 0x05; break;
    case 1: dma_bits = 0x06; break;
    case 3: dma_bits = 0x07; break;
    default: return std::nullopt;
  }
  return uint8_t(irq_bits | dma_bits);
}

bool WriteWssConfig(Vqfm3cv& d, const DeviceInstance& inst) {
  const auto value = WssConfigValue(inst);
  if (!value) return false;
  d.Out8(uint16_t(inst.WssBase + wss::kConfig), *value);
  return true;
}

// Each failure ends the virtualization at once, leaving the later steps undone.
void CodecVirtualize(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  inst.WssIrqHandle = 0;
  WriteIrqDescriptor(d, d.codec.irq_descriptor, inst.WssIrq);
  const auto irq = VpicdVirtualizeIrq(d, d.codec.irq_descriptor);
  if (!irq) return;
  inst.WssIrqHandle = inst.PrimaryIrqHandle = *irq;
  // The MPU-401 and Sound Blaster bring-ups use this handle instead of virtualizing again.
  if (inst.MpuIrq == inst.WssIrq) inst.MpuIrqHandle = *irq;
  if (inst.SbIrq == inst.WssIrq) inst.SbIrqHandle = *irq;
  if (!(VpicdGetCompleteStatus(d, *irq, d.vmm.sys_vm()) & kVpicdStatusPhysMasked))
    inst.Flags |= kInstanceCodecIrqWasUnmasked;

  inst.PlaybackDmaHandle = 0;
  const auto playback = VdmadVirtualizeChannel(d, inst.PlaybackDma, d.codec.dma_callback);
  if (!playback) return;
  inst.PlaybackDmaHandle = *playback;
  if (inst.CaptureDma == inst.PlaybackDma) {
    inst.CaptureDmaHandle = inst.SbDmaHandle = *playback;
  } else {
    inst.CaptureDmaHandle = 0;
    const auto capture = VdmadVirtualizeChannel(d, inst.CaptureDma, d.codec.dma_callback);
    if (!capture) return;
    inst.CaptureDmaHandle = *capture;
    if (inst.SbDma == inst.CaptureDma) inst.SbDmaHandle = *capture;
    if (inst.SbDma == inst.PlaybackDma) inst.SbDmaHandle = *playback;
  }

  uint32_t mark = 0;
  InstallOffsetTable(d, d.traps.codec, inst.WssBase, mark);  // a port already taken is not fatal
  d.Instance(instance).WssTrapMark = mark;
}

// A DMA buffer with a byte-granular GDT data selector over it; false when no memory.
bool AllocBuffer(Vqfm3cv& d, uint32_t kilobytes, uint32_t& handle, uint32_t& phys, uint32_t& linear,
                 uint32_t& size, uint16_t& selector) {
  const auto block = AllocDmaBuffer(d, kilobytes);
  if (!block) return false;
  handle = block->handle, phys = block->physical, linear = block->linear, size = block->size;
  // A ring-0 read/write data descriptor over the buffer, byte-granular.
  selector = d.vmm.AllocateGdtSelector(platform::Vmm::BuildDescriptorDwords(block->linear, block->size - 1, 0x92));
  return true;
}

void FreeBuffer(Vqfm3cv& d, uint16_t& selector, uint32_t& handle) {
  if (!selector) return;
  d.vmm.FreeGdtSelector(selector);
  FreeFixedPages(d, handle);
  handle = 0;
  selector = 0;
}

void ReleaseDmaHandle(Vqfm3cv& d, DeviceInstance& inst, uint32_t handle) {
  VdmadDefaultHandler(d, handle, d.vmm.sys_vm());
  if (inst.CaptureDmaHandle == handle) inst.CaptureDmaHandle = 0;
  if (inst.SbDmaHandle == handle) inst.SbDmaHandle = 0;
  if (inst.PlaybackDmaHandle == handle) inst.PlaybackDmaHandle = 0;
}

// The owner of wave out or wave in reaches the chip; everyone else reads 0xFF.
void CodecPortTrap(Vqfm3cv& d, Regs& r) {
  const uint32_t instance = d.core.CurrentInstance;
  const bool owner = instance && r.ebx != 0 &&
                     (d.Instance(instance).WaveOutOwner == r.ebx || d.Instance(instance).WaveInOwner == r.ebx);
  if (!owner) {
    if (!(r.ecx & platform::kOutputBit)) r.eax = 0xFFFFFFFF;
    return;
  }
  if (r.ecx == platform::kByteInput) {
    r.set_al(d.In8(r.dx()));
  } else if (r.ecx == platform::kByteOutput) {
    d.Out8(r.dx(), r.al());
  } else {
    d.vmm.SimulateIo(r);
  }
}

// A DOS program's codec channel runs in demand mode, whatever it programmed. Only the owner of
// wave out or wave in moves the channel (and the Sound Blaster's owner where the Sound Blaster
// shares it): anyone else's programming would take the ring's channel over.
void CodecDmaCallback(Vqfm3cv& d, Regs& r) {
  const uint32_t handle = r.eax, vm = r.ebx;
  const uint32_t instance = d.core.CurrentInstance;
  if (!instance || vm == 0) return;
  const DeviceInstance& inst = d.Instance(instance);
  const bool owner = inst.WaveOutOwner == vm || inst.WaveInOwner == vm ||
                     (inst.SbOwner == vm && inst.SbDmaHandle == handle);
  if (!owner) return;
  if (!d.vmm.TestSysVmHandle(vm)) {
    platform::DmaChannelState state = VdmadGetVirtState(d, handle, vm);
    state.mode &= kDemandModeMask;
    state.ext_mode = 0;
    VdmadSetVirtState(d, handle, vm, state);
  }
  VdmadDefaultHandler(d, handle, vm);
}

}  // namespace

uint32_t CodecBringUp(Vqfm3cv& d, uint32_t instance) {
  // The ring needs a channel the 8237 can program; there is nothing to play through otherwise.
  if (!IsDmaChannelUsable(d.Instance(instance).PlaybackDma)) return kResultMissing;
  if (UsesFirstGenPort(d, d.Instance(instance))) {
    if (!d.core.ClaimedFirstGenPort || !WssConfigValue(d.Instance(instance))) return kResultMissing;
    Ctl1ProgramFunction(d, kFunctionCodec, d.Instance(instance).InstanceKey);
    WriteWssConfig(d, d.Instance(instance));
  }
  CodecVirtualize(d, instance);

  DeviceInstance& inst = d.Instance(instance);
  {
    uint32_t handle = 0, phys = 0, linear = 0, size = 0;
    uint16_t selector = 0;
    if (!AllocBuffer(d, kCodecBufferAKb, handle, phys, linear, size, selector)) return kResultNoMemory;
    inst.BufferAHandle = handle, inst.BufferAPhys = phys, inst.BufferALinear = linear;
    inst.BufferASize = size, inst.BufferASelector = selector;
    if (!AllocBuffer(d, kCodecBufferBKb, handle, phys, linear, size, selector)) return kResultNoMemory;
    inst.BufferBHandle = handle, inst.BufferBPhys = phys, inst.BufferBLinear = linear;
    inst.BufferBSize = size, inst.BufferBSelector = selector;
  }

  RingState& ring = d.ring;
  ring.RingDmaChannel = inst.PlaybackDma;
  const auto block = AllocDmaBuffer(d, kCodecRingKb);
  if (!block) return kResultNoMemory;
  ring.RingPageHandle = block->handle;
  ring.RingPhys = block->physical;
  ring.RingLinear = block->linear;
  ring.RingBytes = block->size;
  MixDmaLayOut(d);

  CodecDmaDisable(d, instance);
  const uint16_t base = inst.WssBase;
  CodecWriteReg(d, base, wss::kMode, kModeIdWrite);
  if (const auto i16 = CodecReadReg(d, base, wss::kFeature1))
    CodecWriteReg(d, base, wss::kFeature1, uint8_t(*i16 | kFeature1Enable));
  return kResultOk;
}

void CodecTeardown(Vqfm3cv& d, uint32_t instance) {
  MixDmaStop(d, instance);  // before the ring it reads goes away
  DeviceInstance& inst = d.Instance(instance);
  if (inst.PlaybackDmaHandle) ReleaseDmaHandle(d, inst, inst.PlaybackDmaHandle);
  {
    uint16_t selector = inst.BufferASelector;
    uint32_t handle = inst.BufferAHandle;
    FreeBuffer(d, selector, handle);
    inst.BufferASelector = selector, inst.BufferAHandle = handle;
  }
  if (inst.CaptureDmaHandle) ReleaseDmaHandle(d, inst, inst.CaptureDmaHandle);
  {
    uint16_t selector = inst.BufferBSelector;
    uint32_t handle = inst.BufferBHandle;
    FreeBuffer(d, selector, handle);
    inst.BufferBSelector = selector, inst.BufferBHandle = handle;
  }
  RemoveOffsetTable(d, d.traps.codec, inst.WssBase);

  std::optional<InterruptsOff> guard;  // held to the end once the line goes
  if (const uint32_t irq = inst.WssIrqHandle) {
    guard.emplace(d.cpu);
    VpicdPhysEoi(d, irq);
    VpicdPhysicallyMask(d, irq);
    VpicdForceDefaultBehavior(d, irq);
    // The MPU-401 and Sound Blaster teardowns then leave the shared line alone.
    if (inst.MpuIrqHandle == irq) inst.MpuIrqHandle = 0;
    if (inst.SbIrqHandle == irq) inst.SbIrqHandle = 0;
    inst.WssIrqHandle = inst.PrimaryIrqHandle = 0;
  }

  if (d.ring.RingPageHandle) FreeFixedPages(d, d.ring.RingPageHandle);
  d.ring.RingPageHandle = 0;

  if (d.config().ConfigRoute != kRouteFromPnp && d.core.ClaimedFirstGenPort)
    Ctl1ReleaseFunction(d, kFunctionCodec, inst.InstanceKey);
}

uint32_t CodecSuspend(Vqfm3cv& d, uint32_t instance) {
  MixDmaSuspend(d, instance);
  return 0;
}

uint32_t CodecResume(Vqfm3cv& d, uint32_t instance) {
  MixDmaResume(d, instance);
  return 0;
}

void CodecDmaDisable(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  if (inst.ChipGeneration >= 2) {
    const uint16_t base = inst.ControlBase;
    CtlWrite(d, base, ctl::kDmaConfig, uint8_t(CtlRead(d, base, ctl::kDmaConfig) & kCtl6CodecDmaOff));
    return;
  }
  const uint16_t port = uint16_t(inst.WssBase + wss::kConfig);
  d.Out8(port, uint8_t(d.In8(port) & ~kConfigDmaEnable));
}

void CodecDmaEnable(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  if (inst.ChipGeneration >= 2) {
    const uint16_t base = inst.ControlBase;
    CtlWrite(d, base, ctl::kDmaConfig, uint8_t(CtlRead(d, base, ctl::kDmaConfig) | (inst.DmaConfig & kCtl6CodecDma)));
    return;
  }
  WriteWssConfig(d, inst);
}

void CodecEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  const uint16_t base = d.Instance(instance).WssBase;
  for (uint16_t i = 0; i < wss::kPortCount; ++i) d.vmm.EnableLocalTrapping(vm, uint16_t(base + i));
}

void CodecDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  const uint16_t base = d.Instance(instance).WssBase;
  // A DOS owner keeps the configuration ports trapped; the trap passes them for it.
  const uint16_t first = d.vmm.TestSysVmHandle(vm) ? 0 : wss::kIndex;
  for (uint16_t i = first; i < wss::kPortCount; ++i) d.vmm.DisableLocalTrapping(vm, uint16_t(base + i));
}

void RegisterCodecCode(Vqfm3cv& d) {
  d.codec.port_trap = d.code_table.Register("CodecPortTrap", [&d](Regs& r) { CodecPortTrap(d, r); });
  d.codec.dma_callback = d.code_table.Register("CodecDmaCallback", [&d](Regs& r) { CodecDmaCallback(d, r); });
  const uint32_t h = d.codec.port_trap;
  d.traps.codec = MakeTrapTable(d, {{0, h}, {1, h}, {2, h}, {3, h}, {4, h}, {5, h}, {6, h}, {7, h}});
  d.codec.irq_descriptor = d.vmm.HeapAllocate(sizeof(platform::VpicdIrqDescriptor), platform::kHeapZeroInit);
}

Acquired CodecWaveOutAcquire(Vqfm3cv& d, HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.SingleDma == 1 && inst.SbOwner) return Acquired::kRefused;
  if (inst.WaveOutOwner) return inst.WaveOutOwner == h.vm ? Acquired::kAgain : Acquired::kRefused;
  inst.WaveOutOwner = h.vm;
  CodecDisableLocalTraps(d, h.instance, h.vm);
  if (d.vmm.TestSysVmHandle(h.vm)) VdmadDisableTranslation(d, d.Instance(h.instance).PlaybackDmaHandle, h.vm);
  d.Instance(h.instance).WaveOutLastOwner = h.vm;
  VpicdCopyMaskOf(d, d.Instance(h.instance).WssIrqHandle, h.vm);
  return Acquired::kHandedOver;
}

void CodecWaveOutRelease(Vqfm3cv& d, const HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.WaveOutOwner != h.vm) return;
  if (d.vmm.TestSysVmHandle(h.vm)) VdmadEnableTranslation(d, inst.PlaybackDmaHandle, h.vm);
  CodecEnableLocalTraps(d, h.instance, h.vm);
  d.Instance(h.instance).WaveOutOwner = 0;
}

Acquired CodecWaveInAcquire(Vqfm3cv& d, HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.WaveInOwner) return inst.WaveInOwner == h.vm ? Acquired::kAgain : Acquired::kRefused;
  if (inst.SbOwner) return Acquired::kRefused;
  CodecDmaEnable(d, h.instance);
  d.Instance(h.instance).WaveInOwner = h.vm;
  CodecDisableLocalTraps(d, h.instance, h.vm);
  if (d.vmm.TestSysVmHandle(h.vm)) VdmadDisableTranslation(d, d.Instance(h.instance).CaptureDmaHandle, h.vm);
  d.Instance(h.instance).WaveInLastOwner = h.vm;
  VpicdCopyMaskOf(d, d.Instance(h.instance).WssIrqHandle, h.vm);
  return Acquired::kHandedOver;
}

void CodecWaveInRelease(Vqfm3cv& d, const HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.WaveInOwner != h.vm) return;
  if (d.vmm.TestSysVmHandle(h.vm)) VdmadEnableTranslation(d, inst.CaptureDmaHandle, h.vm);
  CodecEnableLocalTraps(d, h.instance, h.vm);
  d.Instance(h.instance).WaveInOwner = 0;
  CodecDmaDisable(d, h.instance);
}

}  // namespace vqfm3cv
