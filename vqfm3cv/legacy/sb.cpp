// The Sound Blaster function. Six DSP and mixer ports stay trapped for every VM, the owner
// included, so that the DSP shadow sees every byte the owner tells the DSP: the reset
// handshake, the commands and the replies still owed. The suspend resets the DSP; the resume
// replays the shadow into it. Nothing here touches a port while `SbBase` is 0: ports
// 0x00-0x0F are the DMA controller's.
#include "vqfm3cv/legacy/sb.h"

#include <array>
#include <optional>

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/io_access.h"
#include "platform/regs.h"
#include "platform/system_time.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts.h"
#include "vqfm3cv/core/vxd_calls.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/legacy/dsp_commands.h"
#include "vqfm3cv/legacy/legacy_state.h"
#include "vqfm3cv/legacy/sb_midi.h"
#include "vqfm3cv/legacy/sb_mixer.h"

namespace vqfm3cv {

namespace {

using platform::Regs;

// Port offsets from SbBase, beside the mixer's.
constexpr uint16_t kDspResetPort = 0x6;
constexpr uint16_t kDspReadData = 0xA;
constexpr uint16_t kDspWritePort = 0xC;   // when read: bit 7 set while busy
constexpr uint16_t kDspReadStatus = 0xE;  // bit 7 set while data is available
constexpr uint8_t kBit7 = 0x80;
constexpr uint8_t kResetAsserted = 0x01;
constexpr uint8_t kDspReady = 0xAA;

constexpr uint32_t kResetHoldMs = 2;
constexpr uint32_t kResetAnswerMs = 200;
constexpr uint32_t kDspWaitMs = 100;
constexpr uint32_t kOwnTransferMs = 200;

constexpr uint32_t kResultOk = 0x00;
constexpr uint32_t kResultMissing = 0x24;

// The order of the mixer's entries in SbMixerShadow.
constexpr uint8_t kMixerStereo = 0x02;  // in kMixerOutput
constexpr uint8_t kMixerDefault = 0x99;
constexpr std::array<uint8_t, 8> kShadowedMixer = {kMixerVoice,  kMixerMic, kMixerInput, kMixerOutput,
                                                   kMixerMaster, kMixerFm,  kMixerCd,    kMixerLine};
// The ones the suspend reads back from the chip; the voice and FM levels never reach it.
constexpr std::array<uint8_t, 6> kChipMixer = {kMixerMic, kMixerInput, kMixerOutput, kMixerMaster, kMixerCd, kMixerLine};

// The resume's one-byte transfer: memory to device, single-cycle, 8-bit output of one byte.
constexpr uint8_t kOneByteMode = 0x09;
constexpr std::array<uint8_t, 3> kOneByteOutput = {0x14, 0x00, 0x00};

constexpr uint8_t kTestRegisterCommand = 0xE4;
constexpr uint8_t kTimeConstantCommand = 0x40;
constexpr uint8_t kBlockSizeCommand = 0x48;

bool IsSysVm(Vqfm3cv& d, uint32_t vm) { return d.vmm.TestSysVmHandle(vm); }

size_t ShadowEntry(uint8_t index) {
  for (size_t i = 0; i < kShadowedMixer.size(); ++i)
    if (kShadowedMixer[i] == index) return i;
  return 0;
}
bool ProgramOwned(uint8_t index) { return index == kMixerVoice || index == kMixerFm; }

uint16_t Port(uint16_t base, uint16_t offset) { return uint16_t(base + offset); }

// True as soon as `done` holds, false once `ms` milliseconds of system time have passed.
template <class Done>
bool WaitMs(Vqfm3cv& d, uint32_t ms, Done done) {
  const uint32_t start = d.time.GetSystemTime();
  do {
    if (done()) return true;
  } while (d.time.GetSystemTime() - start < ms);
  return false;
}

// The clock counts whole milliseconds: a tick more than `ms` guarantees that much real time.
void HoldMs(Vqfm3cv& d, uint32_t since, uint32_t ms) {
  while (d.time.GetSystemTime() - since <= ms) {
  }
}

bool WaitBit7(Vqfm3cv& d, uint16_t port, bool set, uint32_t ms) {
  return WaitMs(d, ms, [&] { return bool(d.In8(port) & kBit7) == set; });
}

bool SbDspReset(Vqfm3cv& d, uint16_t base) {
  if (base == 0) return false;
  d.Out8(Port(base, kDspResetPort), 1);
  HoldMs(d, d.time.GetSystemTime(), kResetHoldMs);
  d.Out8(Port(base, kDspResetPort), 0);
  return WaitMs(d, kResetAnswerMs, [&] {
    return (d.In8(Port(base, kDspReadStatus)) & kBit7) && d.In8(Port(base, kDspReadData)) == kDspReady;
  });
}

bool SbDspWrite(Vqfm3cv& d, uint16_t base, uint8_t byte) {
  if (base == 0 || !WaitBit7(d, Port(base, kDspWritePort), false, kDspWaitMs)) return false;
  d.Out8(Port(base, kDspWritePort), byte);
  return true;
}

void MixerWriteChip(Vqfm3cv& d, uint16_t base, uint8_t index, uint8_t value) {
  d.Out8(Port(base, kMixerIndex), index);
  d.Out8(Port(base, kMixerData), value);
}

void SbMixerReset(Vqfm3cv& d, uint16_t base) {
  if (base != 0) MixerWriteChip(d, base, kMixerReset, 0x00);
}

// What the program writes to 0x04 and 0x26 is kept here and never reaches the chip, whose
// levels the mirroring owns; so a program's mixer reset sets only these two entries, to their
// reset value 0x99, and leaves the chip's mixer alone.
void SbMixerDefaults(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  inst.SbMixerShadow[ShadowEntry(kMixerVoice)] = kMixerDefault;
  inst.SbMixerShadow[ShadowEntry(kMixerFm)] = kMixerDefault;
}

void SbMixerResetAll(Vqfm3cv& d, uint32_t instance) {
  SbMixerReset(d, d.Instance(instance).SbBase);
  SbMixerDefaults(d, instance);
}

// The MIDI emulation's chance at every byte the trap does not answer itself.
uint8_t ReadForward(Vqfm3cv& d, uint32_t instance, uint16_t port) { return SbDspReadEmulate(d, instance, port); }
void WriteForward(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t port, uint8_t byte) {
  SbDspWriteEmulate(d, instance, vm, port, byte);
}

void ProgramFirstGen(Vqfm3cv& d, uint32_t key, bool release) {
  platform::InterruptGuard guard(d.cpu);
  if (release) {
    Ctl1ReleaseFunction(d, kFunctionSb, key);
  } else {
    Ctl1ProgramFunction(d, kFunctionSb, key);
  }
}

// A line or channel shared with the codec or the MPU-401 is theirs to virtualize; a failure
// leaves the Sound Blaster untrapped.
void SbVirtualize(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  inst.SbIrqHandle = 0;
  if (inst.SbIrq == inst.WssIrq) {
    inst.SbIrqHandle = inst.WssIrqHandle;
  } else if (inst.SbIrq == inst.MpuIrq) {
    inst.SbIrqHandle = inst.MpuIrqHandle;  // still 0: the MPU-401's bring-up fills it
  } else {
    WriteIrqDescriptor(d, d.legacy.SbIrqDescriptor, inst.SbIrq);
    const auto irq = VpicdVirtualizeIrq(d, d.legacy.SbIrqDescriptor);
    if (!irq) return;
    d.Instance(instance).SbIrqHandle = *irq;
  }
  DeviceInstance& now = d.Instance(instance);
  if (now.SbDma != now.PlaybackDma && now.SbDma != now.CaptureDma) {
    now.SbDmaHandle = 0;
    const auto dma = VdmadVirtualizeChannel(d, now.SbDma, d.legacy.SbDmaCallbackCode);
    if (!dma) return;
    d.Instance(instance).SbDmaHandle = *dma;
  }
  uint32_t mark = 0;
  InstallOffsetTable(d, d.traps.sb, d.Instance(instance).SbBase, mark);
  d.Instance(instance).SbTrapMark = mark;
}

bool SbArbitrate(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  const uint32_t owner = d.Instance(instance).SbOwner;
  if (owner == vm) return true;
  if (owner != 0) return false;
  return AcquireResource(d, instance, vm, kResSb);
}

uint8_t ReadData(Vqfm3cv& d, uint32_t instance, uint16_t port) {
  DeviceInstance& inst = d.Instance(instance);
  if (inst.DspState == kDspUntracked || inst.DspState == kDspResetAsserted) return ReadForward(d, instance, port);
  if (inst.DspResetState == kDspResetAaOwed) {
    inst.DspResetState = kDspResetNone;
    return kDspReady;
  }
  if (inst.DspRepliesPending == 0 && inst.DspResetState != kDspResetReleased) return ReadForward(d, instance, port);
  if (!WaitBit7(d, Port(inst.SbBase, kDspReadStatus), true, kDspWaitMs)) return ReadForward(d, instance, port);
  const uint8_t byte = d.In8(port);
  DeviceInstance& now = d.Instance(instance);
  if (now.DspRepliesPending != 0) {
    if (--now.DspRepliesPending == 0) {
      now.DspCommandLength = 0;  // the command is over
      now.DspCollected = 0;
      now.DspReplyBytes = 0;
    }
  } else if (byte == kDspReady) {
    now.DspResetState = kDspResetNone;
  }
  return byte;
}

// Output to +6. Returns whether the byte goes on to the chip.
bool ResetHandshake(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint8_t byte) {
  DeviceInstance& inst = d.Instance(instance);
  if (byte & kResetAsserted) {
    if (inst.DspState == kDspResetAsserted) return inst.DspResetState != kDspResetVirtual;
    if (inst.DspState == kDspHighSpeedSingle || inst.DspState == kDspHighSpeedAuto) {
      inst.DspActiveLength = 0;
      inst.DspQueuedLength = 0;
    } else if (inst.SbMidiState == kSbMidiUart) {
      // The chip never entered UART mode (the MPU-401 did the MIDI): its reset is answered here.
      inst.DspState = kDspResetAsserted;
      inst.DspResetState = kDspResetVirtual;
      inst.SbMidiState = kSbMidiNone;
      inst.DspActiveLength = 0;
      inst.DspQueuedLength = 0;
      if (inst.DspFlags & kDspFlagSbMidiMode) MpuIrqDisconnect(d, instance);
      DeviceInstance& now = d.Instance(instance);
      now.DspFlags = uint16_t(now.DspFlags & ~(kDspFlagMidiIrq | kDspFlagMidiStamps));
      return false;
    } else {
      if (inst.SbMidiState == kSbMidiRead && inst.MidiInOwner == vm && (inst.DspFlags & kDspFlagSbMidiMode))
        MpuIrqDisconnect(d, instance);
      SbResetVirtualDsp(d, instance);
    }
    DeviceInstance& now = d.Instance(instance);
    now.DspState = kDspResetAsserted;
    now.DspResetState = kDspResetPassed;
    now.DspResetTime = d.time.GetSystemTime();
    return true;
  }
  if (inst.DspState != kDspResetAsserted) return true;
  inst.DspState = kDspIdle;
  if (inst.DspResetState == kDspResetVirtual) {
    inst.DspResetState = kDspResetAaOwed;  // +0xE and +0xA answer 0x80 and 0xAA without the chip
    return false;
  }
  HoldMs(d, inst.DspResetTime, kResetHoldMs);
  d.Instance(instance).DspResetState = kDspResetReleased;
  return true;
}

// Output to +0xC: the byte is collected into the shadow, then goes on once the DSP is ready
// for it or has stayed busy too long.
void CommandByte(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t port, uint8_t byte) {
  DeviceInstance& inst = d.Instance(instance);
  const uint8_t state = inst.DspState;
  const bool tracked = state == kDspIdle || state == kDspSingleCycle || state == kDspAutoInit;
  if (inst.SbMidiState == kSbMidiRead || inst.SbMidiState == kSbMidiUart || !tracked) {
    WriteForward(d, instance, vm, port, byte);
    return;
  }
  // A byte after a complete command whose replies are still owed begins a new command: the
  // collector never grows past the command's length.
  const bool begins = inst.DspCollected == 0 || inst.DspCollected >= inst.DspCommandLength;
  if (begins) {
    // Set before the lookup: a byte that begins nothing tracked still begins a command.
    inst.DspFlags = uint16_t(inst.DspFlags | kDspFlagCommandStart);
    const DspCommandRow* row = FindDspCommand(byte);
    if (!row) {
      WriteForward(d, instance, vm, port, byte);
      return;
    }
    inst.DspCollected = 0;
    inst.DspRepliesPending = 0;
    inst.DspCommandLength = row->length;
    inst.DspHandler = DspHandlerCode(d, row->handler);
    inst.DspReplyBytes = row->replies;
  } else {
    inst.DspFlags = uint16_t(inst.DspFlags & ~kDspFlagCommandStart);
  }
  inst.DspCommandBytes[inst.DspCollected] = byte;
  ++inst.DspCollected;
  if (inst.DspCollected == inst.DspCommandLength) {
    inst.DspRepliesPending = inst.DspReplyBytes;
    if (inst.DspReplyBytes == 0) inst.DspCollected = 0;
    RunDspHandler(d, instance);
  }
  if (!WaitBit7(d, Port(d.Instance(instance).SbBase, kDspWritePort), false, kDspWaitMs))
    d.Instance(instance).DspState = kDspUntracked;  // the shadow gives up until the next reset
  WriteForward(d, instance, vm, port, byte);
}

void SbPortTrap(Vqfm3cv& d, Regs& r) {
  const uint32_t instance = d.core.CurrentInstance;
  const uint32_t vm = r.ebx;
  if (!instance || vm == 0 || !SbArbitrate(d, instance, vm)) {
    r.set_al(0xFF);  // an input reads 0xFF, an output is dropped
    return;
  }
  if (r.ecx != platform::kByteInput && r.ecx != platform::kByteOutput) {
    d.vmm.SimulateIo(r);
    return;
  }
  const uint16_t port = r.dx();
  const uint16_t offset = port & 0xF;
  DeviceInstance& inst = d.Instance(instance);
  if (r.ecx == platform::kByteInput) {
    switch (offset) {
      case kMixerData:
        r.set_al(ProgramOwned(inst.SbMixerIndex) ? inst.SbMixerShadow[ShadowEntry(inst.SbMixerIndex)]
                                                 : ReadForward(d, instance, port));
        return;
      case kDspReadData: r.set_al(ReadData(d, instance, port)); return;
      case kDspReadStatus:
        r.set_al(inst.DspResetState == kDspResetAaOwed ? kBit7 : ReadForward(d, instance, port));
        return;
      default: r.set_al(ReadForward(d, instance, port)); return;
    }
  }
  const uint8_t byte = r.al();
  switch (offset) {
    case kMixerIndex:
      inst.SbMixerIndex = byte;
      WriteForward(d, instance, vm, port, byte);
      return;
    case kMixerData:
      if (inst.SbMixerIndex == kMixerReset) {
        SbMixerDefaults(d, instance);  // the chip's mixer is left alone
      } else if (ProgramOwned(inst.SbMixerIndex)) {
        inst.SbMixerShadow[ShadowEntry(inst.SbMixerIndex)] = byte;
      } else {
        WriteForward(d, instance, vm, port, byte);
      }
      return;
    case kDspResetPort:
      if (ResetHandshake(d, instance, vm, byte)) WriteForward(d, instance, vm, port, byte);
      return;
    case kDspWritePort: CommandByte(d, instance, vm, port, byte); return;
    default: WriteForward(d, instance, vm, port, byte); return;
  }
}

// Resumes the owner only when the suspend held it.
void ReleaseSuspendedOwner(Vqfm3cv& d) {
  const uint32_t vm = d.legacy.SbSuspendedVm;
  d.legacy.SbSuspendedVm = 0;
  if (vm != 0) d.vmm.ResumeVm(vm);
}

// The stereo output's channel order is set by a first transfer after a reset: one byte from
// the program's own buffer, its interrupt swallowed by SbDspOnIrq.
void OneByteTransfer(Vqfm3cv& d, uint32_t instance, uint32_t handle, uint32_t owner) {
  const uint16_t base = d.Instance(instance).SbBase;
  platform::DmaChannelState one{};
  one.address = d.Instance(instance).SbDmaSavedAddress;
  one.count = 1;
  one.mode = kOneByteMode;
  VdmadSetVirtState(d, handle, owner, one);
  d.vdmad.SetPhysState(handle, owner, kOneByteMode, 0);
  d.vdmad.UnmaskChannel(handle, owner);
  platform::FlagsKept flags(d.cpu);
  d.cpu.Cli();
  {
    DeviceInstance& inst = d.Instance(instance);
    inst.DspFlags = uint16_t(inst.DspFlags | kDspFlagOwnTransfer);
  }
  for (uint8_t b : kOneByteOutput) SbDspWrite(d, base, b);
  d.cpu.Sti();
  WaitMs(d, kOwnTransferMs, [&] { return !(d.Instance(instance).DspFlags & kDspFlagOwnTransfer); });
  // Whatever the wait's outcome: a flag left set would swallow the program's next interrupt.
  DeviceInstance& inst = d.Instance(instance);
  inst.DspFlags = uint16_t(inst.DspFlags & ~kDspFlagOwnTransfer);
}

// Steps 8-13 of the resume: the shadow into the DSP; false at the first write that failed.
bool ReplayShadow(Vqfm3cv& d, uint32_t instance) {
  const uint16_t base = d.Instance(instance).SbBase;
  const auto put = [&](uint8_t b) { return SbDspWrite(d, base, b); };
  const auto put_word = [&](uint32_t bytes, uint8_t n) {
    for (uint8_t i = 0; i < n; ++i)
      if (!put(uint8_t(bytes >> (8 * i)))) return false;
    return true;
  };
  const DeviceInstance inst = d.Instance(instance);  // what the program left, as one copy
  if (!put(kTestRegisterCommand) || !put(inst.DspTestRegister)) return false;
  if (inst.DspSpeakerCommand && !put(inst.DspSpeakerCommand)) return false;
  if ((inst.DspFlags & kDspFlagTimeConstant) && (!put(kTimeConstantCommand) || !put(inst.DspTimeConstant)))
    return false;
  if ((inst.DspFlags & kDspFlagActiveBlockSize) && (!put(kBlockSizeCommand) || !put_word(inst.DspActiveBlockSize, 2)))
    return false;
  if (!put_word(inst.DspActiveCommand, inst.DspActiveLength)) return false;
  if (inst.DspPauseCommand && !put(inst.DspPauseCommand)) return false;
  if ((inst.DspFlags & kDspFlagPendingBlockSize) && (!put(kBlockSizeCommand) || !put_word(inst.DspPendingBlockSize, 2)))
    return false;
  if (inst.DspActiveLength && !put_word(inst.DspQueuedCommand, inst.DspQueuedLength)) return false;
  // A begun MIDI command is Sound Blaster MIDI's, never the chip's: it completes in the shadow.
  if (inst.DspCollected != 0 && IsSbMidiCommand(inst.DspCommandBytes[0])) return true;
  for (uint8_t i = 0; i < inst.DspCollected && i < sizeof inst.DspCommandBytes; ++i)
    if (!put(inst.DspCommandBytes[i])) return false;
  return true;
}

// Step 14: the replies the program had taken are read and dropped, so that the chip holds the
// ones still owed.
void DropTakenReplies(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t base = inst.SbBase;
  if (inst.DspReplyBytes != 0) {
    const uint32_t taken = uint32_t(inst.DspReplyBytes - inst.DspRepliesPending);
    platform::FlagsKept flags(d.cpu);
    d.cpu.Sti();
    for (uint32_t n = 0; n < taken; ++n) {
      if (!WaitBit7(d, Port(base, kDspReadStatus), true, kDspWaitMs)) break;
      d.In8(Port(base, kDspReadData));
    }
  }
  // The resets of the resume consumed the chip's 0xAA: a handshake the program was in the middle
  // of is finished by the driver, replies pending or not.
  DeviceInstance& now = d.Instance(instance);
  if (now.DspResetState == kDspResetPassed) now.DspResetState = kDspResetVirtual;
  else if (now.DspResetState == kDspResetReleased) now.DspResetState = kDspResetAaOwed;
}

void ResumeDma(Vqfm3cv& d, uint32_t instance, uint32_t handle, uint32_t owner) {
  const DeviceInstance& inst = d.Instance(instance);
  platform::DmaChannelState saved{};
  saved.address = inst.SbDmaSavedAddress;
  saved.count = inst.SbDmaSavedCount;
  saved.mode = uint8_t(inst.SbDmaSavedMode);
  saved.ext_mode = uint8_t(inst.SbDmaSavedMode >> 8);
  VdmadSetVirtState(d, handle, owner, saved);
  d.vdmad.SetPhysState(handle, owner, saved.mode, saved.ext_mode);
  if (!(saved.mode & platform::kVdmadMasked)) d.vdmad.UnmaskChannel(handle, owner);
}

}  // namespace

uint32_t SbBringUp(Vqfm3cv& d, uint32_t instance) {
  if (UsesFirstGenPort(d, d.Instance(instance))) {
    if (!d.core.ClaimedFirstGenPort) return kResultMissing;
    ProgramFirstGen(d, d.Instance(instance).InstanceKey, false);
  }
  SbVirtualize(d, instance);
  SbRoutingOff(d, instance);
  return kResultOk;
}

void SbTeardown(Vqfm3cv& d, uint32_t instance) {
  if (const uint32_t dma = d.Instance(instance).SbDmaHandle; dma != 0) {
    VdmadDefaultHandler(d, dma, d.vmm.sys_vm());
    d.Instance(instance).SbDmaHandle = 0;
  }
  RemoveOffsetTable(d, d.traps.sb, d.Instance(instance).SbBase);
  std::optional<platform::InterruptGuard> guard;  // held to the end once the line goes
  const DeviceInstance& inst = d.Instance(instance);
  if (const uint32_t irq = inst.SbIrqHandle; irq != 0 && irq != inst.MpuIrqHandle && irq != inst.WssIrqHandle) {
    guard.emplace(d.cpu);
    VpicdPhysEoi(d, irq);
    VpicdPhysicallyMask(d, irq);
    VpicdForceDefaultBehavior(d, irq);
    d.Instance(instance).SbIrqHandle = 0;
  }
  if (d.config().ConfigRoute != kRouteFromPnp && d.core.ClaimedFirstGenPort)
    ProgramFirstGen(d, d.Instance(instance).InstanceKey, true);
}

uint32_t SbSuspend(Vqfm3cv& d, uint32_t instance) {
  const uint32_t owner = d.Instance(instance).SbOwner;
  if (owner == 0) return 0;
  if (!IsSysVm(d, owner) && d.vmm.SuspendVm(owner)) d.legacy.SbSuspendedVm = owner;
  const uint16_t base = d.Instance(instance).SbBase;
  if (base == 0) return 0;
  for (uint8_t index : kChipMixer) {
    d.Out8(Port(base, kMixerIndex), index);
    const uint8_t value = d.In8(Port(base, kMixerData));
    d.Instance(instance).SbMixerShadow[ShadowEntry(index)] = value;
  }
  bool masked_here = false;
  if (const uint32_t irq = d.Instance(instance).SbIrqHandle; irq != 0) {
    if (!(VpicdGetCompleteStatus(d, irq, owner) & kVpicdStatusPhysMasked)) {
      VpicdPhysicallyMask(d, irq);
      masked_here = true;
    }
  }
  if (const uint32_t dma = d.Instance(instance).SbDmaHandle; dma != 0) {
    const platform::DmaChannelState state = VdmadGetVirtState(d, dma, owner);
    DeviceInstance& inst = d.Instance(instance);
    inst.SbDmaSavedAddress = state.address;
    inst.SbDmaSavedCount = state.count;
    inst.SbDmaSavedMode = uint16_t(state.mode | state.ext_mode << 8);
    d.vdmad.MaskChannel(dma);
  }
  SbDspReset(d, base);
  if (masked_here) VpicdPhysicallyUnmask(d, d.Instance(instance).SbIrqHandle);
  return 0;
}

uint32_t SbResume(Vqfm3cv& d, uint32_t instance) {
  const uint16_t base = d.Instance(instance).SbBase;
  const uint32_t owner = d.Instance(instance).SbOwner;
  const bool suspended = d.Instance(instance).Flags & kInstanceSuspended;
  const uint32_t dma = d.Instance(instance).SbDmaHandle;
  if (base != 0) {
    SbDspReset(d, base);
    const bool ready = SbDspReset(d, base);
    if (ready && suspended && owner != 0 && dma != 0) {
      d.vdmad.MaskChannel(dma);
      for (uint8_t index : {kMixerReset, kMixerVoice, kMixerFm}) MixerWriteChip(d, base, index, 0x00);
      for (uint8_t index : kChipMixer)
        MixerWriteChip(d, base, index, d.Instance(instance).SbMixerShadow[ShadowEntry(index)]);
      if (d.Instance(instance).SbMixerShadow[ShadowEntry(kMixerOutput)] & kMixerStereo) {
        OneByteTransfer(d, instance, dma, owner);
        d.vdmad.MaskChannel(dma);
      }
      ResumeDma(d, instance, dma, owner);
      if (ReplayShadow(d, instance)) DropTakenReplies(d, instance);
    }
  }
  ReleaseSuspendedOwner(d);
  return 0;
}

void SbFullReset(Vqfm3cv& d, uint32_t instance) {
  SbDspReset(d, d.Instance(instance).SbBase);
  SbResetVirtualDsp(d, instance);
  SbMixerResetAll(d, instance);
}

void RegisterSbCode(Vqfm3cv& d) {
  LegacyState& s = d.legacy;
  s.SbPortTrapCode = d.code_table.Register("SbPortTrap", [&d](Regs& r) { SbPortTrap(d, r); });
  s.SbDmaCallbackCode = d.code_table.Register("SbDmaCallback", [&d](Regs& r) { VdmadDefaultHandler(d, r.eax, r.ebx); });
  d.traps.sb = MakeTrapTable(d, {{kMixerIndex, s.SbPortTrapCode},
                                 {kMixerData, s.SbPortTrapCode},
                                 {kDspResetPort, s.SbPortTrapCode},
                                 {kDspReadData, s.SbPortTrapCode},
                                 {kDspWritePort, s.SbPortTrapCode},
                                 {kDspReadStatus, s.SbPortTrapCode}});
  s.SbIrqDescriptor = d.vmm.HeapAllocate(sizeof(platform::VpicdIrqDescriptor), platform::kHeapZeroInit);
  RegisterDspCode(d);
}

}  // namespace vqfm3cv
