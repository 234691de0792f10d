// The shared hardware-interrupt dispatcher. It sends the physical EOI first and serves with
// interrupts enabled, so a line can interrupt again meanwhile: the codec's line keeps its own
// in-service mark and every other line shares one, and an entry that finds its mark set only
// acknowledges the codec. A line that never stops asking is cut off for ten seconds.
#include "vqfm3cv/core/interrupts.h"

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/system_time.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupt_state.h"
#include "vqfm3cv/core/vxd_calls.h"

namespace vqfm3cv {

using platform::Regs;

namespace {

constexpr uint8_t kCodecStatusInt = 0x01;  // codec status port
constexpr uint8_t kI24Playback = 0x10;
constexpr uint8_t kI24Timer = 0x20;
constexpr uint8_t kI24Capture = 0x40;
constexpr uint8_t kMpuStatusNoInput = 0x80;  // at MpuBase + 1: clear while input data waits
constexpr uint16_t kSbAckPort = 0x0E;        // reading it acknowledges the DSP interrupt
constexpr uint8_t kCtlStatusIrq = 0x40;      // control registers 4/5
constexpr uint8_t kCtlSbIrq = 0x08;
constexpr uint8_t kCtlGen2NotSb = 0xC0;
constexpr uint8_t kCtlStatusAck = 0x07;

// One entry of HwIntProc.
struct Dispatch {
  uint32_t handle;
  uint32_t vm;  // the VM that was running
  uint32_t instance;
  // A codec interrupt left to a DOS owner stays pending until that owner acknowledges it; it
  // must not keep this dispatch polling.
  bool codec_reflected = false;
};

bool IsOtherVm(Vqfm3cv& d, uint32_t owner) { return owner != 0 && !d.vmm.TestSysVmHandle(owner); }

bool MpuInputWaiting(Vqfm3cv& d, const DeviceInstance& inst) {
  return !(d.In8(uint16_t(inst.MpuBase + 1)) & kMpuStatusNoInput);
}

bool CodecInterrupting(Vqfm3cv& d, const DeviceInstance& inst) {
  return d.entry.codec.read_status(d, inst.WssBase) & kCodecStatusInt;
}

bool CtlStatusPending(Vqfm3cv& d, const DeviceInstance& inst) {
  return (CtlRead(d, inst.ControlBase, ctl::kCodecLineStatus) & kCtlStatusIrq) ||
         (CtlRead(d, inst.ControlBase, ctl::kOtherLineStatus) & kCtlStatusIrq);
}

// Generation 2 and later: whether the line status register shows a Sound Blaster interrupt.
bool CtlShowsSb(Vqfm3cv& d, const DeviceInstance& inst, uint32_t handle) {
  const uint8_t reg = handle == inst.PrimaryIrqHandle ? ctl::kCodecLineStatus : ctl::kOtherLineStatus;
  const uint8_t value = CtlRead(d, inst.ControlBase, reg);
  if (inst.ChipGeneration == 2 && (value & kCtlGen2NotSb)) return false;
  return value & kCtlSbIrq;
}

void CountTimer(DeviceInstance& inst) {
  inst.EventBits |= kEventTimer;
  inst.TimerTicks = uint16_t(inst.TimerTicks + 1);
}

void CodecIrq(Vqfm3cv& d, Dispatch& x) {
  DeviceInstance& inst = d.Instance(x.instance);
  if (x.handle != inst.WssIrqHandle || !CodecInterrupting(d, inst)) return;
  const uint16_t base = inst.WssBase;
  const uint8_t status = d.entry.codec.read_irq_status(d, base);
  if (status & kI24Capture) inst.EventBits |= kEventCapture;
  if (status & kI24Timer) CountTimer(inst);
  bool refill = false;
  if (status & kI24Playback) {
    if (inst.SingleDmaEarly == 1 && inst.WaveInOwner != 0) {
      CountTimer(inst);
    } else {
      inst.EventBits |= kEventPlayback;
      if (!IsOtherVm(d, inst.WaveOutOwner) && !(d.interrupts.CodecIrqBusy & kCodecRefillBusy)) {
        d.interrupts.CodecIrqBusy |= kCodecRefillBusy;
        refill = true;
      }
    }
  }
  if (IsOtherVm(d, inst.WaveOutOwner)) {
    // The owner acknowledges through its trapped codec ports.
    ReflectIrq(d, x.handle, inst.WaveOutOwner);
    x.codec_reflected = true;
    return;
  }
  d.entry.codec.ack_status(d, base, 0);
  if (refill) {
    d.entry.codec.refill(d, x.instance);
    d.interrupts.CodecIrqBusy &= ~kCodecRefillBusy;
  }
  DeviceInstance& after = d.Instance(x.instance);
  if ((after.EventBits & kEventTimer) && after.WaveInOwner != 0) ReflectIrq(d, x.handle, after.WaveInOwner);
}

void MpuIrq(Vqfm3cv& d, Dispatch& x) {
  DeviceInstance& inst = d.Instance(x.instance);
  if (x.handle != inst.MpuIrqHandle || !MpuInputWaiting(d, inst)) return;
  inst.EventBits |= kEventMidiIn;
  if (IsOtherVm(d, inst.MidiInOwner) &&
      d.entry.legacy.sb_midi_takes_mpu_irq(d, x.instance, x.handle, inst.MidiInOwner))
    return;
  if (inst.MidiInOwner != 0) ReflectIrq(d, x.handle, inst.MidiInOwner);
  // No overrun test: 64 unread bytes make the ring read as empty.
  for (uint32_t n = 0; n < kMpuDrainLimit; ++n) {
    DeviceInstance& ring = d.Instance(x.instance);
    ring.MidiInRing[ring.MidiInWrite] = d.In8(ring.MpuBase);
    ring.MidiInWrite = uint8_t((ring.MidiInWrite + 1) % sizeof ring.MidiInRing);
    if (!MpuInputWaiting(d, ring)) break;
  }
}

void SbIrq(Vqfm3cv& d, Dispatch& x) {
  DeviceInstance& inst = d.Instance(x.instance);
  if (x.handle != inst.SbIrqHandle) return;
  if (inst.ChipGeneration >= 2 ? !CtlShowsSb(d, inst, x.handle) : inst.SbOwner == 0) return;
  inst.EventBits |= kEventSb;
  const uint32_t owner = inst.SbOwner;
  if (IsOtherVm(d, owner) && !(VpicdGetCompleteStatus(d, x.handle, owner) & platform::kVpicdStatVirtReq)) {
    d.entry.legacy.sb_dsp_on_irq(d, x.instance, x.handle);
  }
  d.In8(uint16_t(d.Instance(x.instance).SbBase + kSbAckPort));
}

void CtlStatusIrq(Vqfm3cv& d, Dispatch& x) {
  DeviceInstance& inst = d.Instance(x.instance);
  if (!CtlStatusPending(d, inst)) return;
  inst.EventBits |= kEventCtlStatus;
  CtlRead(d, inst.ControlBase, kCtlStatusAck);
  ReflectIrq(d, x.handle, x.vm);
}

bool IrqStillPending(Vqfm3cv& d, const Dispatch& x) {
  const DeviceInstance& inst = d.Instance(x.instance);
  if (x.handle == inst.WssIrqHandle && !x.codec_reflected && CodecInterrupting(d, inst)) return true;
  if (x.handle == inst.MpuIrqHandle && MpuInputWaiting(d, inst)) return true;
  if (inst.ChipGeneration >= 3 && CtlStatusPending(d, inst)) return true;
  if (x.handle == inst.SbIrqHandle) {
    if (inst.ChipGeneration >= 2) return CtlShowsSb(d, inst, x.handle);
    if (inst.SbOwner != 0) d.In8(uint16_t(inst.SbBase + kSbAckPort));
  }
  return false;
}

// A nested entry only acknowledges the codec, counting a timer tick it shows.
void NestedPath(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  if (inst.WssBase == 0) return;
  const uint8_t status = d.entry.codec.read_irq_status(d, inst.WssBase);
  if (status & kI24Timer) d.Instance(instance).TimerTicks = uint16_t(d.Instance(instance).TimerTicks + 1);
  d.entry.codec.ack_status(d, inst.WssBase, status);
}

void HwIntProc(Vqfm3cv& d, Regs& regs) {
  const Regs entry = regs;
  platform::FlagsKept flags(d.cpu);
  InterruptState& s = d.interrupts;
  const uint32_t handle = entry.eax;
  if (s.StormStamp != 0) {
    if (d.time.GetLastUpdatedSystemTime() - s.StormStamp < kStormQuietMs) {
      VpicdPhysEoi(d, handle);
      regs = entry;
      regs.set_carry(false);
      return;
    }
    s.StormStamp = 0;
  }
  const uint32_t instance = d.core.CurrentInstance;
  if (instance == 0) {
    VpicdPhysEoi(d, handle);
    regs = entry;
    regs.set_carry(false);
    return;
  }
  d.cpu.Cli();
  VpicdPhysEoi(d, handle);
  const bool primary = handle == d.Instance(instance).PrimaryIrqHandle;
  auto mark = [&]() -> uint8_t& {
    DeviceInstance& inst = d.Instance(instance);
    return primary ? inst.PrimaryIrqInService : inst.OtherIrqInService;
  };
  if (mark()) {
    NestedPath(d, instance);
  } else {
    mark() = 1;
    Dispatch x{handle, entry.ebx, instance};
    uint32_t pass = 0;
    for (;;) {
      d.cpu.Sti();
      CodecIrq(d, x);
      MpuIrq(d, x);
      SbIrq(d, x);
      if (d.Instance(instance).ChipGeneration >= 3) CtlStatusIrq(d, x);
      d.cpu.Cli();
      if (!IrqStillPending(d, x)) break;
      if (++pass == kIrqPassLimit) {
        s.StormStamp = d.time.GetLastUpdatedSystemTime();
        break;
      }
    }
    mark() = 0;
  }
  regs = entry;
  regs.set_carry(false);
}

void VirtEoiProc(Vqfm3cv& d, Regs& regs) {
  d.vpicd.ClearIntRequest(regs.eax, regs.ebx);
  regs.set_carry(false);
}

void MaskChangeProc(Vqfm3cv& d, Regs& regs) {
  const uint32_t handle = regs.eax;
  // Any of the chip's lines, not only the MPU-401's: the codec's own line must follow its
  // owner's unmask too, or a ring-3 driver that unmasks late never gets its refills.
  uint32_t instance = 0;
  for (int row : {kRowMpuIrqHandle, kRowWssIrqHandle, kRowSbIrqHandle}) {
    if ((instance = FindInstance(d, handle, row)) != 0) break;
  }
  if (instance != 0 && regs.ecx == 0) VpicdPhysicallyUnmask(d, handle);
  regs.set_carry(false);
}

}  // namespace

void ReflectIrq(Vqfm3cv& d, uint32_t handle, uint32_t vm) {
  if (!(VpicdGetCompleteStatus(d, handle, vm) & platform::kVpicdStatVirtReq)) d.vpicd.SetIntRequest(handle, vm);
}

void WriteIrqDescriptor(Vqfm3cv& d, uint32_t descriptor, uint8_t irq) {
  constexpr uint32_t kIretTimeOutMs = 500;
  auto& desc = d.mem.View<platform::VpicdIrqDescriptor>(descriptor);
  desc = {};
  desc.irq_number = irq;
  desc.hw_int_proc = d.interrupts.HwIntProc;
  desc.eoi_proc = d.interrupts.VirtEoiProc;
  desc.mask_change_proc = d.interrupts.MaskChangeProc;
  desc.iret_time_out = kIretTimeOutMs;
}

void RegisterInterruptCode(Vqfm3cv& d) {
  InterruptState& s = d.interrupts;
  s.HwIntProc = d.code_table.Register("HwIntProc", [&d](Regs& r) { HwIntProc(d, r); });
  s.VirtEoiProc = d.code_table.Register("VirtEoiProc", [&d](Regs& r) { VirtEoiProc(d, r); });
  s.MaskChangeProc = d.code_table.Register("MaskChangeProc", [&d](Regs& r) { MaskChangeProc(d, r); });
}

}  // namespace vqfm3cv
