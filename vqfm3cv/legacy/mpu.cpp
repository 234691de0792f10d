// The MPU-401 function. Every trapped access is first arbitrated (the first toucher takes MIDI
// out and, when routed, starts the synthesizer link for it); the virtual MPU then follows every
// owner's handshake, and a routed owner is answered by it alone. Every wait on the real MPU-401
// is bounded, so one that is absent or stuck never holds an interrupt, a trap or a power event.
#include "vqfm3cv/legacy/mpu.h"

#include <optional>

#include "platform/code_table.h"
#include "platform/io_access.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "vqfm3cv/codec/link_state.h"
#include "vqfm3cv/codec/synth_link.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupt_state.h"
#include "vqfm3cv/core/interrupts.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/core/vxd_calls.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/legacy/legacy_state.h"
#include "vqfm3cv/legacy/sb_midi.h"
#include "vqfm3cv/legacy/virtual_mpu.h"

namespace vqfm3cv {

namespace {

using platform::Regs;

constexpr uint16_t kDataPort = 0;
constexpr uint16_t kCommandPort = 1;  // the status port when read
constexpr uint8_t kStatusNothingToRead = 0x80;
constexpr uint8_t kStatusBusy = 0x40;
constexpr uint32_t kResultOk = 0x00;
constexpr uint32_t kResultMissing = 0x24;
constexpr uint32_t kDrainPasses = 0x10000;
constexpr uint32_t kAckPolls = 1000;
// About six wire times of a byte at one microsecond a poll: a working MPU-401 is ready long
// before, and a dead one costs two milliseconds.
constexpr uint32_t kWritePolls = 2048;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kAllNotesOff = 0x7B;
constexpr uint8_t kSustain = 0x40;
constexpr uint8_t kSostenuto = 0x42;

bool IsSysVm(Vqfm3cv& d, uint32_t vm) { return d.vmm.TestSysVmHandle(vm); }

// Served by the virtual MPU: a VM other than the system VM while the MPU-out mode is on,
// decided afresh at every access.
bool Routed(Vqfm3cv& d, uint32_t vm) { return !IsSysVm(d, vm) && d.link.MpuOutMode != 0; }

// The line is the codec's when the two share it; otherwise the MPU-401's own, which the Sound
// Blaster takes over when it shares it. Without a line there are no traps.
void MpuVirtualize(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  inst.MpuIrqHandle = 0;
  if (inst.MpuIrq == inst.WssIrq) {
    inst.MpuIrqHandle = inst.WssIrqHandle;
  } else {
    WriteIrqDescriptor(d, d.legacy.MpuIrqDescriptor, inst.MpuIrq);
    const auto irq = VpicdVirtualizeIrq(d, d.legacy.MpuIrqDescriptor);
    if (!irq) return;
    DeviceInstance& now = d.Instance(instance);
    if (now.MpuIrq == now.SbIrq) now.SbIrqHandle = *irq;
    now.MpuIrqHandle = now.MpuIrqHandleCopy = *irq;
  }
  uint32_t mark = 0;
  InstallOffsetTable(d, d.traps.mpu, d.Instance(instance).MpuBase, mark);
  d.Instance(instance).MpuTrapMark = mark;
}

// First-generation register 3 holds the FM enable beside the MPU-401's fields: its
// read-modify-write must not be interleaved with anything else that writes the port.
void ProgramFirstGen(Vqfm3cv& d, uint32_t key, bool release) {
  InterruptsOff guard(d.cpu);
  if (release) {
    Ctl1ReleaseFunction(d, kFunctionMpu, key);
  } else {
    Ctl1ProgramFunction(d, kFunctionMpu, key);
  }
}

bool MpuTrapArbitrate(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  const uint32_t owner = d.Instance(instance).MidiOutOwner;
  if (owner == vm) return true;
  if (owner != 0) return false;
  if (!AcquireResource(d, instance, vm, kResMidiOut)) return false;
  if (!Routed(d, vm)) return true;
  // A refusal from here on leaves the VM the owner: its next access is the virtual MPU's.
  d.legacy.LinkStartResult = SynthLinkStart(d, instance);
  if (d.legacy.LinkStartResult != kSynthLinkOk) {
    VirtualMpuReset(d);
    return false;
  }
  return VirtualMpuOpen(d);
}

void MpuTrap(Vqfm3cv& d, Regs& r, bool command_port) {
  const uint32_t instance = d.core.CurrentInstance;
  const uint32_t vm = r.ebx;
  if (!instance || vm == 0 || !MpuTrapArbitrate(d, instance, vm)) return;  // AL left as it was
  if (r.ecx != platform::kByteInput && r.ecx != platform::kByteOutput) {
    d.vmm.SimulateIo(r);
    return;
  }
  const bool input = r.ecx == platform::kByteInput;
  if (input && !command_port) VirtualMpuOnDataRead(d);
  if (!input && command_port) VirtualMpuOnCommand(d, r.al());
  if (Routed(d, vm)) {
    if (input) {
      r.set_al(command_port ? VirtualMpuReadStatus(d) : VirtualMpuReadData(d));
    } else if (!command_port) {
      VirtualMpuWriteData(d, r.al());
    }
    return;
  }
  d.legacy.MpuStateAtRealAccess = d.legacy.MpuState;
  if (input) {
    r.set_al(d.In8(r.dx()));
  } else {
    d.Out8(r.dx(), r.al());
  }
}

// Up to 1000 status reads for the acknowledgement; other bytes read meanwhile are dropped.
void AwaitAck(Vqfm3cv& d, uint16_t base) {
  for (uint32_t i = 0; i < kAckPolls; ++i) {
    if (d.In8(uint16_t(base + kCommandPort)) & kStatusNothingToRead) continue;
    if (d.In8(uint16_t(base + kDataPort)) == kMpuAck) return;
  }
}

// Each channel's controller message `controller` with value 0; false at the first byte lost.
bool EveryChannel(Vqfm3cv& d, uint32_t instance, uint8_t controller) {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    if (!MpuWriteByte(d, instance, uint8_t(kControlChange | channel)) || !MpuWriteByte(d, instance, controller) ||
        !MpuWriteByte(d, instance, 0))
      return false;
  }
  return true;
}

}  // namespace

uint32_t MpuBringUp(Vqfm3cv& d, uint32_t instance) {
  if (UsesFirstGenPort(d, d.Instance(instance))) {
    if (!d.core.ClaimedFirstGenPort) return kResultMissing;
    ProgramFirstGen(d, d.Instance(instance).InstanceKey, false);
  }
  if (const uint32_t found = FindInstance(d, d.Instance(instance).MpuBase, kRowMpuBase)) MpuVirtualize(d, found);
  d.core.SavedCtl3 = 0;
  MpuDrainInput(d, d.Instance(instance).MpuBase);
  return kResultOk;
}

void MpuTeardown(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  RemoveOffsetTable(d, d.traps.mpu, inst.MpuBase);
  std::optional<InterruptsOff> guard;  // held to the end once the line goes
  // A line shared with the codec was released by the codec's teardown, which cleared the handle.
  if (const uint32_t irq = inst.MpuIrqHandle; irq != 0 && irq != inst.WssIrqHandle) {
    guard.emplace(d.cpu);
    VpicdPhysEoi(d, irq);
    VpicdPhysicallyMask(d, irq);
    VpicdForceDefaultBehavior(d, irq);
    DeviceInstance& now = d.Instance(instance);
    now.MpuIrqHandle = 0;
    now.MpuIrqHandleCopy = 0;
  }
  if (d.config().ConfigRoute != kRouteFromPnp && d.core.ClaimedFirstGenPort)
    ProgramFirstGen(d, d.Instance(instance).InstanceKey, true);
}

uint32_t MpuSuspend(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff guard(d.cpu);
  const uint32_t owner = d.Instance(instance).MidiOutOwner;
  if (owner == 0) return 0;
  if (!IsSysVm(d, owner)) d.vmm.SuspendVm(owner);
  MidiPedalsOff(d, instance);
  MidiAllNotesOff(d, instance);
  return 0;
}

uint32_t MpuResume(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff guard(d.cpu);
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t base = inst.MpuBase;
  const uint32_t owner = inst.MidiOutOwner;
  // Without an MPU-401 its ports are the DMA controller's: nothing is written or read there.
  if (base != 0) {
    if (inst.MidiInOwner == 0) MpuDrainInput(d, base);
    const uint16_t command = uint16_t(base + kCommandPort), data = uint16_t(base + kDataPort);
    if (owner != 0 && IsSysVm(d, owner)) {
      d.Out8(command, kMpuCommandUart);
      d.In8(data);
    } else {
      // The mode the last user of the real ports left it in.
      switch (d.legacy.MpuStateAtRealAccess) {
        case kMpuAckPending: d.Out8(command, kMpuCommandReset); break;
        case kMpuUartAckPending: d.Out8(command, kMpuCommandUart); break;
        case kMpuUartMode:
          d.Out8(command, kMpuCommandUart);
          d.In8(data);
          break;
        default: break;
      }
    }
  }
  // Only a VM that the suspend held: a resume that no suspend preceded leaves it alone.
  if (owner != 0 && !IsSysVm(d, owner) && (d.Instance(instance).Flags & kInstanceSuspended))
    d.vmm.ResumeVm(owner);
  return 0;
}

void MpuEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  const uint16_t base = d.Instance(instance).MpuBase;
  if (base == 0) return;
  d.vmm.EnableLocalTrapping(vm, uint16_t(base + kDataPort));
  d.vmm.EnableLocalTrapping(vm, uint16_t(base + kCommandPort));
}

void MpuDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  const uint16_t base = d.Instance(instance).MpuBase;
  if (base == 0) return;
  d.vmm.DisableLocalTrapping(vm, uint16_t(base + kDataPort));
  d.vmm.DisableLocalTrapping(vm, uint16_t(base + kCommandPort));
}

bool MpuDrainInput(Vqfm3cv& d, uint16_t base) {
  if (base == 0) return true;
  for (uint32_t pass = 0; pass < kDrainPasses; ++pass) {
    d.In8(uint16_t(base + kDataPort));
    if (d.In8(uint16_t(base + kCommandPort)) & kStatusNothingToRead) return true;
  }
  return false;
}

bool MpuWriteByte(Vqfm3cv& d, uint32_t instance, uint8_t byte) {
  const uint16_t base = d.Instance(instance).MpuBase;
  if (base == 0) return false;
  for (uint32_t i = 0; i < kWritePolls; ++i) {
    if (d.In8(uint16_t(base + kCommandPort)) & kStatusBusy) continue;
    d.Out8(uint16_t(base + kDataPort), byte);
    return true;
  }
  return false;
}

void MidiAllNotesOff(Vqfm3cv& d, uint32_t instance) { EveryChannel(d, instance, kAllNotesOff); }

void MidiPedalsOff(Vqfm3cv& d, uint32_t instance) {
  if (EveryChannel(d, instance, kSustain)) EveryChannel(d, instance, kSostenuto);
}

void MpuResetToUart(Vqfm3cv& d, uint32_t instance) {
  const uint16_t base = d.Instance(instance).MpuBase;
  if (base == 0) return;
  d.Out8(uint16_t(base + kCommandPort), kMpuCommandReset);
  AwaitAck(d, base);
  d.Out8(uint16_t(base + kCommandPort), kMpuCommandUart);
  AwaitAck(d, base);
}

void RegisterMpuCode(Vqfm3cv& d) {
  LegacyState& s = d.legacy;
  s.MpuDataTrapCode = d.code_table.Register("MpuDataTrap", [&d](Regs& r) { MpuTrap(d, r, false); });
  s.MpuCommandTrapCode = d.code_table.Register("MpuCommandTrap", [&d](Regs& r) { MpuTrap(d, r, true); });
  d.traps.mpu = MakeTrapTable(d, {{kDataPort, s.MpuDataTrapCode}, {kCommandPort, s.MpuCommandTrapCode}});
  s.MpuIrqDescriptor = d.vmm.HeapAllocate(sizeof(platform::VpicdIrqDescriptor), platform::kHeapZeroInit);
}

// Beside a wavetable processor, MIDI out keeps the ZV bit off as FM does.
Acquired MidiOutAcquire(Vqfm3cv& d, HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.MidiOutOwner) {
    if (inst.MidiOutOwner != h.vm) return Acquired::kRefused;
    if (!d.vmm.TestSysVmHandle(h.vm)) Notify(d, kNotifyMidiOut, kPhaseBegin);
    return Acquired::kAgain;
  }
  inst.MidiOutOwner = h.vm;
  inst.MidiOutLastOwner = h.vm;
  if (h.wtp_present && ZvManaged(d, h.instance)) ZvOff(d, inst.ControlBase);
  if (!d.vmm.TestSysVmHandle(h.vm)) Notify(d, kNotifyMidiOut, kPhaseBegin);
  return Acquired::kHandedOver;
}

void MidiOutRelease(Vqfm3cv& d, const HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.MidiOutOwner != h.vm) return;
  inst.MidiOutOwner = 0;
  if (h.wtp_present && ZvManaged(d, h.instance)) {
    MidiAllNotesOff(d, h.instance);
    if (!d.Instance(h.instance).FmOwner) {
      const uint16_t base = d.Instance(h.instance).ControlBase;
      const uint8_t value = CtlRead(d, base, ctl::kZv);
      DelayMs(d, 500);
      CtlWrite(d, base, ctl::kZv, uint8_t(value | ctl::kZvOn));
    }
  }
  if (!d.vmm.TestSysVmHandle(d.Instance(h.instance).MidiOutLastOwner)) Notify(d, kNotifyMidiOut, kPhaseEnd);
}

Acquired MidiInAcquire(Vqfm3cv& d, HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.MidiInOwner) return inst.MidiInOwner == h.vm ? Acquired::kAgain : Acquired::kRefused;
  if (inst.ChipGeneration < 2 && inst.SbOwner) return Acquired::kRefused;
  inst.MidiInOwner = h.vm;
  if (d.vmm.TestSysVmHandle(h.vm)) MpuDisableLocalTraps(d, h.instance, h.vm);
  d.Instance(h.instance).MidiInLastOwner = h.vm;
  VpicdCopyMaskOf(d, d.Instance(h.instance).MpuIrqHandle, h.vm);
  return Acquired::kHandedOver;
}

void MidiInRelease(Vqfm3cv& d, const HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.MidiInOwner != h.vm) return;
  if (inst.DspFlags & kDspFlagSbMidiMode) MpuIrqDisconnect(d, h.instance);
  if (d.vmm.TestSysVmHandle(h.vm)) MpuEnableLocalTraps(d, h.instance, h.vm);
  d.Instance(h.instance).MidiInOwner = 0;
}

}  // namespace vqfm3cv
