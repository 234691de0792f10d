/*
 * Turns the virtual machine manager's control messages into driver work and reports failed
 * start-up steps through the carry flag. System critical init creates the instance list and one
 * list per VM, and device init then finds the hardware and brings up the instance those lists
 * refer to. VM start and VM end create and destroy the VM's own list. Suspend and resume walk the
 * same instance list, and resume takes the chip's functions in the opposite order. The shared
 * state, such as InstanceList and CurrentInstance, sits in d.core.
 */
#include "vqfm3cv/core/frame.h"

#include "platform/control_messages.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/bringup.h"
#include "vqfm3cv/core/config.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

using platform::Regs;
namespace msg = platform::msg;

void Notify(Vqfm3cv& d, uint32_t event, uint32_t phase) {
  if (!d.options().HookService) return;
  Regs r;
  r.eax = event;
  r.ebx = phase;
  // The registers are local and dropped after the call, so no answer from the service reaches the
  // caller.
  d.CallService(platform::ServiceNumber(kDeviceId, kServiceNotify), r);
}

namespace {

constexpr uint32_t kListFlags = platform::kListUseAtInterrupt | platform::kListNoErrors;  // 5

// The next node is fetched after fn returns, so fn must not free the node it was called for. Nodes
// with a zero record are skipped, because CreateInstance attaches the node before the record
// exists.
template <class Fn>
void ForEachInstance(Vqfm3cv& d, Fn fn) {
  for (uint32_t node = d.vmm.ListGetFirst(d.core.InstanceList); node;
       node = d.vmm.ListGetNext(d.core.InstanceList, node)) {
    if (const uint32_t record = d.mem.Read32(node)) fn(record);
  }
}

bool SysCriticalInit(Vqfm3cv& d) {
  // The result is an offset that is added to a VM handle: with offset 0x200, the VM at 0xC1000000
  // keeps its list handle at 0xC1000200.
  d.core.VmControlBlock = d.vmm.AllocateDeviceCbArea(0x18, 0);
  if (!d.core.VmControlBlock) return false;
  d.core.InstanceList = d.vmm.ListCreate(kListFlags, 4);
  if (!d.core.InstanceList) return false;
  const uint32_t sys = d.vmm.sys_vm();
  uint32_t vm = sys;
  do {
    const uint32_t list = d.vmm.ListCreate(kListFlags, 8);
    if (!list) return false;
    d.mem.Write32(vm + d.core.VmControlBlock, list);
    vm = d.vmm.GetNextVmHandle(vm);
  } while (vm != sys && vm != 0);
  return true;
}

// Traps installed before a later step failed are taken away again, so that no VM's port access
// reaches code of a driver that did not load.
void UndoTraps(Vqfm3cv& d, const TrapTable& t) {
  // Both steps read the ports from the table, so it must hold absolute ports here, not offsets.
  // Trapping is switched off before the handlers go.
  UntrapIoTable(d, t);
  for (uint16_t i = 0; i < t.count; ++i) d.vmm.RemoveIoHandler(d.mem.Read16(t.address + 2 + 6u * i));
}

bool DeviceInit(Vqfm3cv& d) {
  d.entry.discovery.read_option_keys(d);
  if (!d.entry.discovery.discover_hardware(d)) return false;
  HardwareConfig& c = d.config();
  const uint16_t control_base = uint16_t(c.ControlBase);
  if (control_base) {
    CtlProgram(d, control_base, {c.WssIrq, c.SbIrq, c.MpuIrq}, c.Ctl6Value);
  } else if (c.FirstGenPort) {
    if (ClaimControlAddress(d, 0, uint16_t(c.FirstGenPort)) != kBringUpOk) return false;
  }
  // The arguments are positional: the key, five bases, three IRQs, three DMA channels and the
  // Ctl6Value. Two swapped values of one kind would still compile.
  const uint32_t result =
      InstanceBringUp(d, {c.InstanceKey, c.FmBase, c.WssBase, c.SbBase, c.MpuBase, c.ControlBase, c.WssIrq,
                          c.SbIrq, c.MpuIrq, c.PlaybackDma, c.CaptureDma, c.SbDma, c.Ctl6Value});
  if (result != kBringUpOk) {
    if (control_base) {
      // UndoTraps takes its ports from the table, so base + i is written into entry i first.
      SetTrapTablePorts(d, d.traps.control, control_base);
      UndoTraps(d, d.traps.control);
    }
    if (d.core.ClaimedFirstGenPort) {
      UndoTraps(d, d.traps.first_gen);
      // Cleared so that CriticalExit does not release the control address a second time.
      d.core.ClaimedFirstGenPort = 0;
    }
    return false;
  }
  const uint32_t instance = FindInstance(d, c.InstanceKey, kRowInstanceKey);
  d.Instance(instance).FromPnp = d.entry.discovery.resources_from_pnp(d);
  // Set last, once the record is complete: the interrupt dispatcher only sends the EOI while
  // CurrentInstance is 0.
  d.core.CurrentInstance = instance;
  return true;
}

bool VmInit(Vqfm3cv& d, uint32_t vm) {
  InterruptsOff guard(d.cpu);
  const uint32_t list = d.vmm.ListCreate(kListFlags, 8);
  if (!list) return false;
  d.mem.Write32(vm + d.core.VmControlBlock, list);
  bool ok = true;
  // After the first failure the short circuit skips the remaining records, and the half-filled
  // list is destroyed below.
  ForEachInstance(d, [&](uint32_t record) { ok = ok && AddInstanceToVm(d, vm, record); });
  if (!ok) {
    d.vmm.ListDestroy(list);
    // Zero is what VmListHandle callers take for "no list", so the destroyed handle must not stay
    // in the slot.
    d.mem.Write32(vm + d.core.VmControlBlock, 0);
    return false;
  }
  if (d.config().WssEnabled && d.config().SbEnabled) ++d.core.VmInitCount;
  return true;
}

void VmNotExecuteable(Vqfm3cv& d, uint32_t vm) {
  // A stream the ending VM opened goes with it, without touching its memory.
  d.entry.codec.vm_ended(d, vm);
  {
    // The interrupt dispatcher reads the same owner fields, so it must not run while they are
    // being released.
    InterruptsOff guard(d.cpu);
    ForEachInstance(d, [&](uint32_t record) {
      DeviceInstance& inst = d.Instance(record);
      if (inst.WssBase) d.In8(inst.WssBase);
      struct Owned {
        uint32_t mask;
        size_t owner, last;
      };
      static constexpr Owned kOrder[] = {
          {kResWaveOut, offsetof(DeviceInstance, WaveOutOwner), offsetof(DeviceInstance, WaveOutLastOwner)},
          {kResWaveIn, offsetof(DeviceInstance, WaveInOwner), offsetof(DeviceInstance, WaveInLastOwner)},
          {kResFm, offsetof(DeviceInstance, FmOwner), offsetof(DeviceInstance, FmLastOwner)},
          {kResMidiOut, offsetof(DeviceInstance, MidiOutOwner), offsetof(DeviceInstance, MidiOutLastOwner)},
          {kResMidiIn, offsetof(DeviceInstance, MidiInOwner), offsetof(DeviceInstance, MidiInLastOwner)},
          {kResSb, offsetof(DeviceInstance, SbOwner), offsetof(DeviceInstance, SbLastOwner)},
      };
      for (const Owned& o : kOrder) {
        // A VM may own several resources at once, so the loop goes on after a match; those of
        // other VMs are left alone.
        if (d.mem.Read32(record + uint32_t(o.owner)) != vm) continue;
        // Runs while the VM is still recorded as the owner of MIDI out.
        if (o.mask == kResMidiOut) d.entry.legacy.midi_out_vm_ended(d, vm);
        ReleaseResource(d, record, vm, o.mask);
        // Written after the release, so kOwnerEnded is what stays in the last-owner field whatever
        // ReleaseResource puts there.
        d.mem.Write32(record + uint32_t(o.last), kOwnerEnded);
      }
    });
  }
  const uint32_t slot = vm + d.core.VmControlBlock;
  const uint32_t list = d.mem.Read32(slot);
  // The slot is emptied before the list is destroyed, so a lookup finds no list rather than a dead
  // handle.
  d.mem.Write32(slot, 0);
  if (list) d.vmm.ListDestroy(list);
}

// Event 2 resumes only after an event 1, so in the sequence 1, 2, 2 the second 2 does nothing.
// Event 3 resumes without that condition.
void PowerEvent(Vqfm3cv& d, uint32_t event) {
  switch (event) {
    case 1:
      SuspendAll(d);
      d.core.SuspendRemembered = 1;
      break;
    case 2:
      if (d.core.SuspendRemembered) {
        ResumeAll(d);
        d.core.SuspendRemembered = 0;
      }
      break;
    case 3:  // critical resume: after a power loss nobody announced
      ResumeAll(d);
      break;
    default:
      break;
  }
}

}  // namespace

void SuspendAll(Vqfm3cv& d) {
  ForEachInstance(d, [&](uint32_t record) {
    DeviceInstance& inst = d.Instance(record);
    // Saved before set_mode is asked for mode 0 with no delay, since ResumeAll has to ask for the
    // earlier values again. The cast keeps a negative mode intact: -1 is stored as 0xFFFFFFFF and
    // cast back to -1.
    inst.SuspendSavedMode = uint32_t(inst.PowerMode);
    inst.SuspendSavedDelay = inst.IdleDelayMs;
    d.entry.power.set_mode(d, record, 0, 0);
    // Set after the mode change here and cleared before it in ResumeAll, so neither set_mode call
    // of the pair runs with the flag this suspend sets.
    d.Instance(record).Flags |= kInstanceSuspended;
    d.entry.power.wtp_save(d, record);
    // The wait is per instance, so two instances add half a second.
    DelayMs(d, 250);
    d.entry.codec.function.suspend(d, record);
    d.entry.legacy.sb.suspend(d, record);
    d.entry.legacy.fm.suspend(d, record);
    d.entry.legacy.mpu.suspend(d, record);
    // The control registers are saved after the functions have suspended, and ResumeAll restores
    // them before any function resumes.
    if (d.Instance(record).ChipGeneration >= 2) {
      CtlSaveRegs(d, record);
    } else {
      d.entry.discovery.ctl1_save(d, record);
    }
  });
}

void ResumeAll(Vqfm3cv& d) {
  ForEachInstance(d, [&](uint32_t record) {
    if (d.Instance(record).ChipGeneration >= 2) {
      CtlRestoreRegs(d, record);
    } else {
      d.entry.discovery.ctl1_restore(d, record);
    }
    d.entry.legacy.mpu.resume(d, record);
    d.entry.legacy.fm.resume(d, record);
    d.entry.legacy.sb.resume(d, record);
    d.entry.codec.function.resume(d, record);
    d.entry.power.wtp_restore(d, record);
    DelayMs(d, 250);
    d.Instance(record).Flags &= uint16_t(~kInstanceSuspended);
    const DeviceInstance& inst = d.Instance(record);
    d.entry.power.set_mode(d, record, int32_t(inst.SuspendSavedMode), inst.SuspendSavedDelay);
  });
}

void CriticalExit(Vqfm3cv& d) {
  const uint32_t instance = FindInstance(d, 0, kRowInstanceKey);
  if (!instance) return;
  const DeviceInstance& inst = d.Instance(instance);
  // Copied before the teardown, so that CtlReset can use it without reading the record again.
  const uint16_t control_base = inst.ControlBase;
  if (inst.ChipGeneration < 2 && inst.WssBase) {
    InstanceTeardown(d, 0);
  } else if (control_base) {
    d.entry.legacy.sb_routing_on(d, instance);
    InstanceTeardown(d, 0);
    CtlReset(d, control_base, d.config().Ctl6Value);
  }
  if (d.core.ClaimedFirstGenPort) ReleaseControlAddress(d);
}

// The message arrives in EAX, the VM handle in EBX and the power event in ESI. A set carry reports
// failure; messages not handled here return with it clear.
void Vqfm3cvControl(Vqfm3cv& d, Regs& r) {
  bool ok = true;
  switch (r.eax) {
    case msg::kSysCriticalInit:
      ok = SysCriticalInit(d);
      break;
    case msg::kDeviceInit:
      ok = DeviceInit(d);
      break;
    case msg::kSysVmInit:
    case msg::kVmCriticalInit:
      ok = VmInit(d, r.ebx);
      break;
    case msg::kSysCriticalExit:
      CriticalExit(d);
      break;
    case msg::kVmNotExecuteable:
      VmNotExecuteable(d, r.ebx);
      break;
    case msg::kPowerEvent:
      PowerEvent(d, r.esi);
      break;
    default:
      break;
  }
  r.set_carry(!ok);
}

}  // namespace vqfm3cv
