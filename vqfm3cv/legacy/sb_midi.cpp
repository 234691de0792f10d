// Sound Blaster MIDI over the MPU-401. Output goes through the MPU-401's trap handlers as if the
// program had written the MPU-401 itself, so it follows the MIDI-out ownership and the routing
// to the synthesizer; input is taken from the real MPU-401 at interrupt time into SbMidiRing,
// which only the interrupt fills and only the trap empties. Nothing here touches an MPU-401
// that has no base or was not virtualized.
#include "vqfm3cv/legacy/sb_midi.h"

#include "platform/code_table.h"
#include "platform/io_access.h"
#include "platform/regs.h"
#include "platform/system_time.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/core/vxd_calls.h"
#include "vqfm3cv/legacy/legacy_state.h"
#include "vqfm3cv/legacy/mpu.h"
#include "vqfm3cv/legacy/virtual_mpu.h"

namespace vqfm3cv {

namespace {

constexpr uint16_t kDspReadData = 0x0A;
constexpr uint16_t kDspCommand = 0x0C;
constexpr uint16_t kDspReadStatus = 0x0E;
constexpr uint16_t kMpuData = 0;
constexpr uint16_t kMpuCommand = 1;
// DspState values in which the DSP shadow follows the commands (idle, single-cycle, auto-init).
constexpr uint8_t kDspTrackedFirst = 2;
constexpr uint8_t kDspTrackedLast = 4;
constexpr uint16_t kDspFlagCommandStart = 0x0040;
constexpr uint8_t kRingEntries = 64;
constexpr uint8_t kRingEmpty = 0xFE;
constexpr uint8_t kDataAvailable = 0x80;
constexpr uint8_t kReadyForByte = 0x00;
// Bits 2 and 6 of control register 3: the MPU-401's interrupt routing.
constexpr uint8_t kMpuRoutingKeep = 0xBB;

constexpr uint8_t kCmdMidiReadPolled = 0x30;
constexpr uint8_t kCmdMidiReadIrq = 0x31;
constexpr uint8_t kCmdUartFirst = 0x34;
constexpr uint8_t kCmdUartLast = 0x37;
constexpr uint8_t kCmdMidiWrite = 0x38;
constexpr uint8_t kUartIrqBit = 0x01;
constexpr uint8_t kUartStampsBit = 0x02;

bool MpuUsable(const DeviceInstance& inst) { return inst.MpuBase != 0 && inst.MpuTrapMark != 0; }

void DropMidiModes(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  inst.DspFlags = uint16_t(inst.DspFlags & ~(kDspFlagMidiIrq | kDspFlagMidiStamps));
}

bool RingEmpty(const DeviceInstance& inst) { return inst.SbMidiReadIndex == inst.SbMidiWriteIndex; }

// Through the MPU-401 trap handler as `vm`, with the instance current as a trap has it.
void CallMpuTrap(Vqfm3cv& d, uint32_t instance, platform::Regs& r, uint16_t mpu_port) {
  const uint32_t code = (mpu_port & kMpuCommand) ? d.legacy.MpuCommandTrapCode : d.legacy.MpuDataTrapCode;
  const uint32_t was = d.core.CurrentInstance;
  d.core.CurrentInstance = instance;
  d.code_table.Call(code, r);
  d.core.CurrentInstance = was;
}

void MidiCommand(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t port, uint8_t byte) {
  if (byte == kCmdMidiReadPolled || byte == kCmdMidiReadIrq) {
    DeviceInstance& inst = d.Instance(instance);
    inst.SbMidiState = kSbMidiRead;
    uint16_t flags = uint16_t(inst.DspFlags & ~(kDspFlagMidiIrq | kDspFlagMidiStamps));
    if (byte == kCmdMidiReadIrq) flags = uint16_t(flags | kDspFlagMidiIrq);
    inst.DspFlags = flags;
    // A refused opening leaves the state at MIDI read: the program reads an empty ring.
    if (SbMidiOpen(d, instance, vm)) MpuIrqConnect(d, instance);
    SbMidiResetRing(d, instance);
  } else if (byte >= kCmdUartFirst && byte <= kCmdUartLast) {
    SbMidiResetVirtualMpu(d, instance, vm);
    if (SbMidiOpen(d, instance, vm)) MpuIrqConnect(d, instance);
    SbMidiResetRing(d, instance);
    DeviceInstance& inst = d.Instance(instance);
    inst.SbMidiState = kSbMidiUart;
    uint16_t flags = inst.DspFlags;
    if (byte & kUartIrqBit) flags = uint16_t(flags | kDspFlagMidiIrq);
    if (byte & kUartStampsBit) flags = uint16_t(flags | kDspFlagMidiStamps);
    inst.DspFlags = flags;
  } else if (byte == kCmdMidiWrite) {
    SbMidiResetVirtualMpu(d, instance, vm);
    d.Instance(instance).SbMidiState = kSbMidiWrite;
    DropMidiModes(d, instance);
  } else {
    d.Out8(port, byte);  // 0x32, 0x33 and every other command are the chip's
  }
}

}  // namespace

void SbDspWriteEmulate(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t port, uint8_t byte) {
  if ((port & 0xF) != kDspCommand) {
    d.Out8(port, byte);
    return;
  }
  DeviceInstance& inst = d.Instance(instance);
  const uint16_t mpu_data = uint16_t(inst.MpuBase + kMpuData);
  switch (inst.SbMidiState) {
    case kSbMidiWrite:
      if (inst.MidiOutOwner == vm) SbMidiVirtualMpuOut(d, instance, vm, mpu_data, byte);
      d.Instance(instance).SbMidiState = kSbMidiNone;
      DropMidiModes(d, instance);
      return;
    case kSbMidiUart:
      // Every byte is MIDI until the DSP is reset; one for a VM that lost MIDI out is dropped.
      if (inst.MidiOutOwner == vm) SbMidiVirtualMpuOut(d, instance, vm, mpu_data, byte);
      return;
    case kSbMidiRead:
      // Any byte, a MIDI command too, ends MIDI read mode and is dropped.
      inst.SbMidiState = kSbMidiNone;
      if (inst.DspFlags & kDspFlagSbMidiMode) MpuIrqDisconnect(d, instance);
      DropMidiModes(d, instance);
      return;
    default: break;
  }
  const bool tracked = inst.DspState >= kDspTrackedFirst && inst.DspState <= kDspTrackedLast;
  if (!tracked || !(inst.DspFlags & kDspFlagCommandStart)) {
    d.Out8(port, byte);
    return;
  }
  MidiCommand(d, instance, vm, port, byte);
}

uint8_t SbDspReadEmulate(Vqfm3cv& d, uint32_t instance, uint16_t port) {
  DeviceInstance& inst = d.Instance(instance);
  const uint8_t state = inst.SbMidiState;
  const bool reading = state == kSbMidiRead || state == kSbMidiUart;
  switch (port & 0xF) {
    case kDspReadData: {
      if (!reading) break;
      InterruptsOff guard(d.cpu);  // the interrupt moves the write index
      if (RingEmpty(inst)) return kRingEmpty;
      const uint8_t entry = inst.SbMidiReadIndex;
      if (inst.DspFlags & kDspFlagMidiStamps) {
        const uint8_t n = inst.SbMidiReadByte;
        const uint8_t byte = inst.SbMidiRing[entry * 4 + n];
        if (n == 3) {
          inst.SbMidiReadByte = 0;
          inst.SbMidiReadIndex = uint8_t((entry + 1) % kRingEntries);
        } else {
          inst.SbMidiReadByte = uint8_t(n + 1);
        }
        return byte;
      }
      inst.SbMidiReadIndex = uint8_t((entry + 1) % kRingEntries);
      return inst.SbMidiRing[entry * 4 + 3];
    }
    case kDspCommand:
      if (state == kSbMidiWrite || state == kSbMidiUart) return kReadyForByte;
      break;
    case kDspReadStatus: {
      if (!reading) break;
      InterruptsOff guard(d.cpu);
      return RingEmpty(inst) ? 0x00 : kDataAvailable;
    }
    default: break;
  }
  return d.In8(port);
}

void SbMidiVirtualMpuOut(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t mpu_port, uint8_t byte) {
  if (!MpuUsable(d.Instance(instance))) return;
  platform::Regs r;
  r.ebx = vm;
  r.ecx = platform::kByteOutput;
  r.edx = mpu_port;
  r.eax = byte;
  CallMpuTrap(d, instance, r, mpu_port);
}

uint8_t SbMidiVirtualMpuIn(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t mpu_port) {
  if (!MpuUsable(d.Instance(instance))) return 0xFF;
  platform::Regs r;
  r.ebx = vm;
  r.ecx = platform::kByteInput;
  r.edx = mpu_port;
  r.eax = 0xFF;  // what a refused access leaves
  CallMpuTrap(d, instance, r, mpu_port);
  return r.al();
}

bool SbMidiResetVirtualMpu(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  const DeviceInstance& inst = d.Instance(instance);
  if (inst.MidiOutOwner == vm) return true;
  if (inst.MidiOutOwner != 0) return false;
  // The first access takes MIDI out (and for a routed DOS VM starts the synthesizer link); the
  // MPU-401 the VM sees, virtual or real, ends in UART mode. Its answers do not matter.
  const uint16_t data = uint16_t(inst.MpuBase + kMpuData), command = uint16_t(inst.MpuBase + kMpuCommand);
  SbMidiVirtualMpuOut(d, instance, vm, command, kMpuCommandReset);
  SbMidiVirtualMpuIn(d, instance, vm, data);
  SbMidiVirtualMpuOut(d, instance, vm, command, kMpuCommandUart);
  SbMidiVirtualMpuIn(d, instance, vm, data);
  return true;
}

bool SbMidiOpen(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  if (!MpuUsable(d.Instance(instance))) return false;
  if (!SbMidiResetVirtualMpu(d, instance, vm)) return false;
  const uint32_t in_owner = d.Instance(instance).MidiInOwner;
  if (in_owner != vm) {
    if (in_owner != 0 || !AcquireResource(d, instance, vm, kResMidiIn)) return false;
  }
  MpuResetToUart(d, instance);
  return true;
}

void SbMidiResetRing(Vqfm3cv& d, uint32_t instance) {
  const uint32_t now = d.time.GetSystemTime();
  InterruptsOff guard(d.cpu);
  DeviceInstance& inst = d.Instance(instance);
  inst.SbMidiTimeBase = now;
  inst.SbMidiReadIndex = 0;
  inst.SbMidiReadByte = 0;
  inst.SbMidiWriteIndex = 0;
}

// Sets the flag that lets input reach SbMidiRing only when a disconnection had been saved: with
// the routing connected all along, the MPU-401's input keeps going the ordinary way. That is as
// intended, odd as it looks: Sound Blaster MIDI input needs the routing disconnected first.
void MpuIrqConnect(Vqfm3cv& d, uint32_t instance) {
  if (d.Instance(instance).ChipGeneration < 2) return;
  {
    InterruptsOff guard(d.cpu);
    if (const uint8_t saved = d.core.SavedCtl3; saved != 0) {
      DeviceInstance& inst = d.Instance(instance);
      inst.DspFlags = uint16_t(inst.DspFlags | kDspFlagSbMidiMode);
      CtlWrite(d, inst.ControlBase, ctl::kIrqRouting, saved);
      d.core.SavedCtl3 = 0;
    }
  }
  if (const uint32_t irq = d.Instance(instance).MpuIrqHandle; irq != 0) VpicdPhysicallyUnmask(d, irq);
}

void MpuIrqDisconnect(Vqfm3cv& d, uint32_t instance) {
  if (d.Instance(instance).ChipGeneration < 2) return;
  InterruptsOff guard(d.cpu);
  if (d.core.SavedCtl3 != 0) return;
  const uint16_t base = d.Instance(instance).ControlBase;
  const uint8_t routing = CtlRead(d, base, ctl::kIrqRouting);
  d.core.SavedCtl3 = routing;
  CtlWrite(d, base, ctl::kIrqRouting, uint8_t(routing & kMpuRoutingKeep));
  DeviceInstance& inst = d.Instance(instance);
  inst.DspFlags = uint16_t(inst.DspFlags & ~kDspFlagSbMidiMode);
}

bool SbMidiTakesMpuIrq(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle, uint32_t owner) {
  if (!(d.Instance(instance).DspFlags & kDspFlagSbMidiMode)) return false;
  SbMidiOnMpuIrq(d, instance, irq_handle, owner);
  return true;
}

void SbMidiOnMpuIrq(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle, uint32_t owner) {
  const uint16_t base = d.Instance(instance).MpuBase;
  if (base == 0) return;
  // Bounded, so that a status stuck at "input waiting" cannot hold the interrupt. There is no
  // test for a full ring: 64 unread bytes make it read as empty again.
  for (uint32_t n = 0; n < kMpuDrainLimit; ++n) {
    if (d.In8(uint16_t(base + kMpuCommand)) & kMpuStatusNothingToRead) break;
    const uint32_t stamp = d.time.GetSystemTime() - d.Instance(instance).SbMidiTimeBase;
    const uint8_t byte = d.In8(uint16_t(base + kMpuData));
    DeviceInstance& inst = d.Instance(instance);
    const uint8_t entry = inst.SbMidiWriteIndex;
    inst.SbMidiRing[entry * 4 + 0] = uint8_t(stamp);
    inst.SbMidiRing[entry * 4 + 1] = uint8_t(stamp >> 8);
    inst.SbMidiRing[entry * 4 + 2] = uint8_t(stamp >> 16);
    inst.SbMidiRing[entry * 4 + 3] = byte;
    inst.SbMidiWriteIndex = uint8_t((entry + 1) % kRingEntries);
  }
  // The program's Sound Blaster MIDI interrupt arrives on the MPU-401's line, not the SB's.
  const DeviceInstance& inst = d.Instance(instance);
  if ((inst.DspFlags & kDspFlagMidiIrq) && !RingEmpty(inst)) d.vpicd.SetIntRequest(irq_handle, owner);
}

}  // namespace vqfm3cv
