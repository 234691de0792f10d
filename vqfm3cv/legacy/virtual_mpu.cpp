// The virtual MPU-401: it acknowledges the reset and UART commands as the real one does, then
// parses what the program writes in UART mode. System Exclusive is collected in one page and
// handed over in blocks of the page's size; a status byte inside it ends it where it got.
#include "vqfm3cv/legacy/virtual_mpu.h"

#include <array>

#include "platform/memory.h"
#include "platform/vmm.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/synth_link.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/legacy/legacy_state.h"

namespace vqfm3cv {

namespace {

constexpr uint8_t kSysExBegin = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kRealTimeFirst = 0xF8;
constexpr uint32_t kPageBytes = 4096;

// Data bytes of each status, by its high nibble less 8; the system messages take none here.
constexpr std::array<uint8_t, 8> kMidiDataLengths = {2, 2, 2, 2, 1, 1, 2, 0};
constexpr uint32_t MidiDataLength(uint8_t status) { return kMidiDataLengths[(status >> 4) - 8]; }
static_assert(MidiDataLength(0x90) == 2 && MidiDataLength(0xC5) == 1 && MidiDataLength(0xF0) == 0);

uint8_t StatusOf(const LegacyState& v) { return uint8_t(v.MidiMessage); }

void SendSysEx(Vqfm3cv& d) {
  LegacyState& v = d.legacy;
  if (v.SysExLength) SynthLinkLongMessage(d, v.SysExBuffer, v.SysExLength);
  v.SysExLength = 0;
}

// A byte of System Exclusive: stored while a page is held (and dropped otherwise: nothing is
// ever written outside it), the page handed over whenever it is full.
void CollectSysEx(Vqfm3cv& d, uint8_t b) {
  LegacyState& v = d.legacy;
  if (v.SysExBuffer && v.SysExLength < v.SysExCapacity) {
    d.mem.Write8(v.SysExBuffer + v.SysExLength, b);
    ++v.SysExLength;
  }
  if (b == kSysExEnd) {
    SendSysEx(d);
    v.MidiMessage = 0;
  } else if (v.SysExLength == v.SysExCapacity && v.SysExLength != 0) {
    SendSysEx(d);
  }
}

void BeginStatus(Vqfm3cv& d, uint8_t b) {
  LegacyState& v = d.legacy;
  v.MidiMessage = b;
  v.DataReceived = 0;
  v.DataExpected = MidiDataLength(b);
  if (v.DataExpected != 0) return;
  if (b == kSysExBegin) {
    v.SysExLength = 0;
    CollectSysEx(d, b);
  } else {
    v.MidiMessage = 0;  // system common: dropped, with the data bytes that follow it
  }
}

}  // namespace

bool VirtualMpuOpen(Vqfm3cv& d) {
  LegacyState& v = d.legacy;
  VirtualMpuRelease(d);  // a page left by an earlier opening is never lost
  VirtualMpuReset(d);
  const auto page = AllocFixedPages(d, 1);
  if (!page) return false;
  v.SysExPageHandle = page->handle;
  v.SysExBuffer = page->linear;
  v.SysExCapacity = kPageBytes;
  return true;
}

void VirtualMpuReset(Vqfm3cv& d) {
  LegacyState& v = d.legacy;
  v.MpuState = kMpuCommandMode;
  v.MpuStateAtRealAccess = kMpuCommandMode;
  v.MidiMessage = 0;
  v.SysExLength = 0;
  v.MpuDataByte = kMpuAck;
  v.MpuStatusByte = kMpuStatusNothingToRead;
}

void VirtualMpuRelease(Vqfm3cv& d) {
  LegacyState& v = d.legacy;
  if (v.SysExPageHandle) FreeFixedPages(d, v.SysExPageHandle);
  // Cleared at the free: a later opening that fails, or a later VM, never writes into it.
  v.SysExPageHandle = 0;
  v.SysExBuffer = 0;
  v.SysExCapacity = 0;
  v.SysExLength = 0;
  if (StatusOf(v) == kSysExBegin) v.MidiMessage = 0;
}

void VirtualMpuOnDataRead(Vqfm3cv& d) {
  LegacyState& v = d.legacy;
  switch (v.MpuState) {
    case kMpuAckPending:
      v.MpuStatusByte |= kMpuStatusNothingToRead;
      v.MpuState = kMpuCommandMode;
      break;
    case kMpuUartAckPending:
      v.MpuStatusByte = kMpuStatusNothingToRead;
      v.MpuState = kMpuUartMode;
      break;
    default:
      break;
  }
}

void VirtualMpuOnCommand(Vqfm3cv& d, uint8_t command) {
  LegacyState& v = d.legacy;
  switch (v.MpuState) {
    case kMpuCommandMode:
      v.MpuStatusByte &= uint8_t(~kMpuStatusNothingToRead);  // the acknowledgement waits
      v.MpuState = command == kMpuCommandUart ? kMpuUartAckPending : kMpuAckPending;
      break;
    case kMpuUartMode:
      if (command == kMpuCommandReset) {
        // Back to command mode; the acknowledgement sits in the data port unannounced.
        v.MpuDataByte = kMpuAck;
        v.MpuState = kMpuCommandMode;
      }
      break;
    default:
      break;  // a command while an acknowledgement is pending is ignored
  }
}

uint8_t VirtualMpuReadData(Vqfm3cv& d) { return d.legacy.MpuDataByte; }
uint8_t VirtualMpuReadStatus(Vqfm3cv& d) { return d.legacy.MpuStatusByte; }

void VirtualMpuWriteData(Vqfm3cv& d, uint8_t byte) {
  LegacyState& v = d.legacy;
  if (v.MpuState != kMpuUartMode) return;
  v.MpuDataByte = byte;
  v.MpuStatusByte |= kMpuStatusBusy;
  MidiOutParser(d, byte);
  v.MpuStatusByte &= uint8_t(~kMpuStatusBusy);
}

void MidiOutParser(Vqfm3cv& d, uint8_t b) {
  LegacyState& v = d.legacy;
  if (b >= kRealTimeFirst) return;  // real time: no message of its own here, none interrupted
  if (StatusOf(v) == kSysExBegin) {
    if (b < 0x80 || b == kSysExEnd) {
      CollectSysEx(d, b);
      return;
    }
    // Any other status ends the System Exclusive where it got and begins its own message.
    SendSysEx(d);
    BeginStatus(d, b);
    return;
  }
  if (b >= 0x80) {
    BeginStatus(d, b);
    return;
  }
  if (StatusOf(v) == 0) return;  // data without a status
  ++v.DataReceived;
  v.MidiMessage = (v.MidiMessage & ~(0xFFu << (8 * v.DataReceived))) | uint32_t(b) << (8 * v.DataReceived);
  if (v.DataReceived >= v.DataExpected) {
    v.DataReceived = 0;
    SynthLinkShortMessage(d, v.MidiMessage);  // the status stays: running status
  }
}

void ReleaseSynthOnVmEnd(Vqfm3cv& d, uint32_t vm) {
  InterruptsOff guard(d.cpu);
  if (!d.vmm.TestSysVmHandle(vm) && d.legacy.LinkStartResult == 0) {
    SynthLinkReset(d);
    if (SynthLinkStop(d) != 0) d.ring.MixRequestFlags |= kMixSynthStopPending;
    VirtualMpuRelease(d);
  }
  d.legacy.LinkStartResult = 1;
}

}  // namespace vqfm3cv
