// The FM function. The owner's accesses bypass the traps except at FM+2, which stays trapped
// for every VM (the owner's writes pass, its reads answer 0xFF); the shadow follows the driver's
// own writes and is read back from the chip only when a DOS owner is suspended.
// Nothing here touches a port of a function whose base is 0: ports 0x00-0x0F are the DMA
// controller's.
#include "vqfm3cv/legacy/fm.h"

#include <array>

#include "platform/code_table.h"
#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/legacy/legacy_state.h"

namespace vqfm3cv {

namespace {

using platform::Regs;

constexpr uint32_t kResultOk = 0x00;
constexpr uint32_t kResultMissing = 0x24;

// Registers (bank 1 at + 0x100).
constexpr uint16_t kTimer1Count = 0x02;
constexpr uint16_t kTimer2Count = 0x03;
constexpr uint16_t kTimerControl = 0x04;
constexpr uint16_t kCompositeSine = 0x08;
constexpr uint16_t kRhythm = 0xBD;
constexpr uint16_t kFourOperator = 0x104;
constexpr uint16_t kMode = 0x105;
constexpr uint16_t kBank1 = 0x100;
// Per operator, plus the operator offset.
constexpr uint16_t kMultiple = 0x20, kLevel = 0x40, kAttackDecay = 0x60, kSustainRelease = 0x80, kWave = 0xE0;
// Per channel, plus the channel number.
constexpr uint16_t kFrequency = 0xA0, kKeyBlock = 0xB0, kFeedback = 0xC0;
constexpr uint16_t kChannels = 9;

constexpr uint8_t kTimersMasked = 0x60;
constexpr uint8_t kResetFlags = 0x80;
constexpr uint8_t kStartTimer1 = 0x01;
constexpr uint8_t kTwoBankMode = 0x01;
constexpr uint8_t kKeyOn = 0x20;
constexpr uint8_t kRhythmSilent = 0xC0;
constexpr uint8_t kSustainZeroRelease12 = 0x0C;  // sustain level 0, release rate 0xC
constexpr uint8_t kProbeCount = 0x80;            // 128 ticks of timer 1
constexpr uint8_t kStatusTimer1 = 0x40;
constexpr uint8_t kStatusNotOurs = 0x06;  // set on chips with one bank, and on a floating bus
constexpr uint32_t kProbeReads = 0x4000;
constexpr uint16_t kShadowMarkRead = 0xA9;

// Operator offsets of one bank, in the order the silence walks them.
constexpr std::array<uint8_t, 18> kOperatorOffsets = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                                      0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
// FM+0, +1, +3: FM+2 stays trapped for every VM.
constexpr std::array<uint16_t, 3> kUntrappedFmPorts = {0, 1, 3};
// The Sound Blaster's FM aliases, as offsets from its base.
constexpr std::array<uint16_t, 6> kSbAliasOffsets = {0, 1, 2, 3, 8, 9};
constexpr uint16_t kBankIndexPort = 2;  // the port, within a group of four, whose reads answer 0xFF

bool Suspended(const DeviceInstance& inst) { return inst.Flags & kInstanceSuspended; }

void WriteAliasPorts(Vqfm3cv& d, uint16_t sb_base) {
  for (uint16_t i = 0; i < d.traps.fm_alias.count; ++i)
    d.mem.Write16(d.traps.fm_alias.address + 2 + 6u * i, uint16_t(sb_base + kSbAliasOffsets[i]));
}

// Every FM port that a VM's local trapping is switched for, FM+2 left out.
template <class Fn>
void ForEachOwnerPort(Vqfm3cv& d, uint32_t instance, Fn fn) {
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t fm = inst.FmBase, sb = inst.SbBase;
  if (fm)
    for (uint16_t offset : kUntrappedFmPorts) fn(uint16_t(fm + offset));
  if (sb)
    for (uint16_t offset : kSbAliasOffsets) fn(uint16_t(sb + offset));
}

// The silence sequence, each write through the shadow, or to the chip alone while suspended.
void Silence(Vqfm3cv& d, uint32_t instance, uint16_t base) {
  const auto put = [&](uint16_t r, uint8_t value) {
    if (Suspended(d.Instance(instance))) {
      FmWrite(d, base, r, value);
    } else {
      FmWriteShadowed(d, instance, base, r, value);
    }
  };
  put(kTimerControl, kTimersMasked);
  put(kCompositeSine, 0x00);
  put(kRhythm, kRhythmSilent);
  put(kMode, kTwoBankMode);  // so that bank 1's registers take the writes below
  for (uint8_t o : kOperatorOffsets) {
    put(uint16_t(kSustainRelease + o), kSustainZeroRelease12);
    put(uint16_t(kBank1 + kSustainRelease + o), kSustainZeroRelease12);
  }
  put(kFourOperator, 0x00);
  for (uint16_t n = 0; n < kChannels; ++n) {
    put(uint16_t(kKeyBlock + n), 0x00);
    put(uint16_t(kBank1 + kKeyBlock + n), 0x00);
  }
  put(kMode, 0x00);
}

// One bank's operator and channel registers from the shadow, no note restarted.
void RestoreBank(Vqfm3cv& d, uint16_t base, const uint8_t* shadow, uint16_t bank) {
  for (uint8_t o : kOperatorOffsets)
    for (uint16_t r : {kMultiple, kLevel, kAttackDecay, kSustainRelease, kWave})
      FmWrite(d, base, uint16_t(bank + r + o), shadow[bank + r + o]);
  for (uint16_t n = 0; n < kChannels; ++n) {
    FmWrite(d, base, uint16_t(bank + kFrequency + n), shadow[bank + kFrequency + n]);
    FmWrite(d, base, uint16_t(bank + kKeyBlock + n), uint8_t(shadow[bank + kKeyBlock + n] & ~kKeyOn));
    FmWrite(d, base, uint16_t(bank + kFeedback + n), shadow[bank + kFeedback + n]);
  }
}

// FM+0..+3 and the aliases: the owner passes, the first touch of a free FM acquires it, and
// everyone else reads 0xFF with its writes dropped.
void FmPortTrap(Vqfm3cv& d, Regs& r) {
  const uint32_t instance = d.core.CurrentInstance;
  const uint32_t vm = r.ebx;
  bool granted = false;
  if (instance) {
    const uint32_t owner = d.Instance(instance).FmOwner;
    granted = owner == vm || (owner == 0 && AcquireResource(d, instance, vm, kResFm));
  }
  if (!granted) {
    if (!(r.ecx & platform::kOutputBit)) r.eax = 0xFFFFFFFF;  // every byte of a wide read floats
    return;
  }
  if (r.ecx == platform::kByteOutput) {
    d.Out8(r.dx(), r.al());
  } else if (r.ecx == platform::kByteInput) {
    r.set_al((r.dx() & 3) == kBankIndexPort ? 0xFF : d.In8(r.dx()));
  } else {
    d.vmm.SimulateIo(r);
  }
}

}  // namespace

void FmDelay(Vqfm3cv& d, uint16_t port) {
  const uint16_t status = uint16_t(port & ~3u);
  for (int i = 0; i < 4; ++i) d.In8(status);
}

void FmWrite(Vqfm3cv& d, uint16_t base, uint16_t r, uint8_t value) {
  const uint16_t index = uint16_t(base + 2 * (r >> 8));
  d.Out8(index, uint8_t(r));
  FmDelay(d, index);
  d.Out8(uint16_t(index + 1), value);
  FmDelay(d, uint16_t(index + 1));
}

void FmWriteShadowed(Vqfm3cv& d, uint32_t instance, uint16_t base, uint16_t r, uint8_t value) {
  // A flag reset is an action, not a setting: it reaches the chip even while suspended.
  if (r == kTimerControl && (value & kResetFlags)) {
    FmWrite(d, base, r, value);
    return;
  }
  DeviceInstance& inst = d.Instance(instance);
  inst.FmShadow[r & 0x1FF] = value;
  if (!Suspended(inst)) FmWrite(d, base, r, value);
}

bool FmProbe(Vqfm3cv& d, uint32_t instance, uint16_t base) {
  InterruptsOff guard(d.cpu);
  FmWriteShadowed(d, instance, base, kTimerControl, kTimersMasked);
  FmWriteShadowed(d, instance, base, kTimerControl, kResetFlags);
  FmWriteShadowed(d, instance, base, kTimer1Count, kProbeCount);
  FmWriteShadowed(d, instance, base, kTimerControl, kStartTimer1);
  uint8_t status = 0;
  for (uint32_t i = 0; i < kProbeReads; ++i) {
    status = d.In8(base);
    if (status & kStatusTimer1) break;
  }
  FmWriteShadowed(d, instance, base, kTimerControl, kTimersMasked);
  FmWriteShadowed(d, instance, base, kTimerControl, kResetFlags);
  if (!(status & kStatusTimer1) || (status & kStatusNotOurs)) return false;
  d.In8(base);
  return true;
}

namespace {

uint32_t ProgramAndTrap(Vqfm3cv& d, uint32_t instance) {
  if (d.config().ConfigRoute != kRouteFromPnp && d.Instance(instance).ChipGeneration < 2) {
    if (!d.core.ClaimedFirstGenPort) return kResultMissing;
    Ctl1ProgramFunction(d, kFunctionFm, d.Instance(instance).InstanceKey);
  }
  if (!FmProbe(d, instance, d.Instance(instance).FmBase)) return kResultMissing;

  uint32_t mark = 0;
  InstallOffsetTable(d, d.traps.fm, d.Instance(instance).FmBase, mark);
  d.Instance(instance).FmTrapMark = mark;
  if (const uint16_t sb = d.Instance(instance).SbBase) {
    WriteAliasPorts(d, sb);
    d.vmm.InstallMultIoHandlers(d.traps.fm_alias.address);
    // The first entry's port in the low word, its handler's low word above: never 0.
    d.Instance(instance).SbFmAliasTrapMark = d.mem.Read32(d.traps.fm_alias.address + 2);
  }
  return kResultOk;
}

}  // namespace

// The bring-up runs as the system VM's acquisition and release, without the owner test.
uint32_t FmBringUp(Vqfm3cv& d, uint32_t instance) {
  FmAcquireStep(d, MakeHandOver(d, instance, d.vmm.sys_vm()));
  const uint32_t result = ProgramAndTrap(d, instance);
  FmReleaseStep(d, MakeHandOver(d, instance, d.vmm.sys_vm()));
  return result;
}

void FmTeardown(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  RemoveOffsetTable(d, d.traps.fm, inst.FmBase);
  if (inst.SbFmAliasTrapMark) {
    WriteAliasPorts(d, inst.SbBase);
    UntrapIoTable(d, d.traps.fm_alias);
  }
  if (d.config().ConfigRoute != kRouteFromPnp && d.core.ClaimedFirstGenPort)
    Ctl1ReleaseFunction(d, kFunctionFm, inst.InstanceKey);
}

void FmDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  ForEachOwnerPort(d, instance, [&](uint16_t port) { d.vmm.DisableLocalTrapping(vm, port); });
}

void FmEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  ForEachOwnerPort(d, instance, [&](uint16_t port) { d.vmm.EnableLocalTrapping(vm, port); });
}

void FmSilence(Vqfm3cv& d, uint32_t instance) {
  if (const uint16_t base = d.Instance(instance).FmBase) Silence(d, instance, base);
}

void FmStopTimers(Vqfm3cv& d, uint32_t instance) {
  const uint16_t base = d.Instance(instance).FmBase;
  if (!base) return;
  FmWriteShadowed(d, instance, base, kTimerControl, kTimersMasked);
  FmDelay(d, base);
}

void FmKeyOffAll(Vqfm3cv& d, uint32_t instance) {
  const uint16_t base = d.Instance(instance).FmBase;
  if (!base) return;
  for (uint16_t bank : {uint16_t(0), kBank1})
    for (uint16_t n = 0; n < kChannels; ++n) FmWrite(d, base, uint16_t(bank + kKeyBlock + n), 0x00);
}

uint32_t FmSuspend(Vqfm3cv& d, uint32_t instance) {
  d.legacy.FmSuspendedVm = 0;
  const uint16_t base = d.Instance(instance).FmBase;
  if (!base) return 0;
  const uint32_t owner = d.Instance(instance).FmOwner;
  if (owner == 0) {
    FmSilence(d, instance);
    return 0;
  }
  if (d.vmm.TestSysVmHandle(owner)) return 0;
  // Held from here to the resume, so the program cannot touch the chip in between.
  d.vmm.SuspendVm(owner);
  d.legacy.FmSuspendedVm = owner;
  for (uint16_t bank = 0; bank < 2; ++bank) {
    const uint16_t index = uint16_t(base + 2 * bank);
    for (uint16_t r = 0; r < 256; ++r) {
      d.Out8(index, uint8_t(r));
      FmDelay(d, index);
      d.Instance(instance).FmShadow[bank << 8 | r] = d.In8(uint16_t(index + 1));
      FmDelay(d, index);
    }
  }
  d.Instance(instance).FmShadowMark = kShadowMarkRead;
  FmSilence(d, instance);  // to the chip only: the shadow keeps the program's registers
  return 0;
}

uint32_t FmResume(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t base = inst.FmBase;
  const uint32_t owner = inst.FmOwner;
  // Only the owner the suspend held: a VM that took FM meanwhile has the chip as it wrote it.
  if (!base || !owner || d.vmm.TestSysVmHandle(owner) || !Suspended(inst) || owner != d.legacy.FmSuspendedVm)
    return 0;
  d.legacy.FmSuspendedVm = 0;
  const uint8_t* shadow = inst.FmShadow;
  for (uint16_t r : {kMode, kTimer1Count, kTimer2Count, kCompositeSine, kRhythm}) FmWrite(d, base, r, shadow[r]);
  RestoreBank(d, base, shadow, 0);
  if (shadow[kMode] & kTwoBankMode) {
    FmWrite(d, base, kFourOperator, shadow[kFourOperator]);
    RestoreBank(d, base, shadow, kBank1);
  }
  FmWrite(d, base, kTimerControl, shadow[kTimerControl]);  // the timers start after everything else
  d.vmm.ResumeVm(owner);
  return 0;
}

void RegisterFmCode(Vqfm3cv& d) {
  const uint32_t h = d.legacy.FmPortTrapCode =
      d.code_table.Register("FmPortTrap", [&d](Regs& r) { FmPortTrap(d, r); });
  d.traps.fm = MakeTrapTable(d, {{0, h}, {1, h}, {2, h}, {3, h}});
  d.traps.fm_alias = MakeTrapTable(d, {{0, h}, {0, h}, {0, h}, {0, h}, {0, h}, {0, h}});
}

Acquired FmAcquire(Vqfm3cv& d, HandOver& h) {
  const uint32_t owner = d.Instance(h.instance).FmOwner;
  if (owner) {
    if (owner != h.vm) return Acquired::kRefused;
    if (!d.vmm.TestSysVmHandle(h.vm)) Notify(d, kNotifyFm, kPhaseBegin);
    return Acquired::kAgain;
  }
  FmAcquireStep(d, h);
  return Acquired::kHandedOver;
}

void FmRelease(Vqfm3cv& d, const HandOver& h) {
  if (d.Instance(h.instance).FmOwner != h.vm) return;
  FmReleaseStep(d, h);
}

void FmAcquireStep(Vqfm3cv& d, const HandOver& h) {
  const uint32_t instance = h.instance, vm = h.vm;
  d.Instance(instance).FmOwner = vm;
  FmDisableLocalTraps(d, instance, vm);
  if (ZvManaged(d, instance)) ZvOff(d, d.Instance(instance).ControlBase);
  const uint32_t last = d.Instance(instance).FmLastOwner;
  if (last != 0 && last != vm) FmSilence(d, instance);
  d.Instance(instance).FmLastOwner = vm;
  if (!d.vmm.TestSysVmHandle(vm)) Notify(d, kNotifyFm, kPhaseBegin);
}

// With a wavetable processor, MIDI out keeps the ZV bit off too; its release turns it back on.
void FmReleaseStep(Vqfm3cv& d, const HandOver& h) {
  const uint32_t instance = h.instance, vm = h.vm;
  FmStopTimers(d, instance);
  FmEnableLocalTraps(d, instance, vm);
  d.Instance(instance).FmOwner = 0;
  if (ZvManaged(d, instance)) {
    FmKeyOffAll(d, instance);
    if (!h.wtp_present || !d.Instance(instance).MidiOutOwner) ZvOn(d, d.Instance(instance).ControlBase);
  }
  if (!d.vmm.TestSysVmHandle(d.Instance(instance).FmLastOwner)) Notify(d, kNotifyFm, kPhaseEnd);
}

}  // namespace vqfm3cv
