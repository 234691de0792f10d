// The DSP command table and the shadow handlers that run once a program's command is complete,
// and the interrupt step that follows the program's transfers. The handlers that change the
// state or a transfer field hold interrupts off: the interrupt step changes the same fields.
#include "vqfm3cv/legacy/dsp_commands.h"

#include <array>

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/legacy/legacy_state.h"
#include "vqfm3cv/legacy/sb.h"

namespace vqfm3cv {

namespace {

using H = DspHandlerId;

// Looked up only for a byte that begins a command; the first matching row wins.
constexpr std::array<DspCommandRow, 49> kDspCommandTable = {{
    {0x10, 2, 0, 0xFF, H::kSetIdle},
    {0x14, 3, 0, 0xFF, H::kSingleCycle},
    {0x1C, 1, 0, 0xFF, H::kAutoInit},
    {0x40, 2, 0, 0xFF, H::kTimeConstant},
    {0x48, 3, 0, 0xFF, H::kBlockSize},
    {0x80, 3, 0, 0xFF, H::kSilence},
    {0x90, 1, 0, 0xFF, H::kHighSpeedAuto},
    {0x91, 1, 0, 0xFF, H::kHighSpeedSingle},
    {0xD0, 1, 0, 0xFF, H::kPause},
    {0xD1, 1, 0, 0xFF, H::kSpeakerOn},
    {0xD3, 1, 0, 0xFF, H::kSpeakerOff},
    {0xD4, 1, 0, 0xFF, H::kContinue},
    {0xD8, 1, 1, 0xFF, H::kNone},
    {0xDA, 1, 0, 0xFF, H::kExitAutoInit},
    {0xE1, 1, 2, 0xFF, H::kNone},
    {0x74, 3, 0, 0xFF, H::kSetIdle},
    {0x75, 3, 0, 0xFF, H::kSetIdle},
    {0x7D, 1, 0, 0xFF, H::kSetIdle},
    {0xE0, 2, 1, 0xFF, H::kNone},
    {0xE2, 2, 0, 0xFF, H::kNone},
    {0xE4, 2, 0, 0xFF, H::kTestRegister},
    {0xE8, 1, 1, 0xFF, H::kNone},
    {0xF2, 1, 0, 0xFF, H::kNone},
    {0xF8, 1, 1, 0xFF, H::kNone},
    // The MIDI commands are collected like the others; Sound Blaster MIDI then consumes them.
    {0x38, 2, 0, 0xFF, H::kNone},
    {0x30, 1, 0, 0xFF, H::kNone},
    {0x31, 1, 0, 0xFF, H::kNone},
    {0x34, 1, 0, 0xFF, H::kNone},
    {0x35, 1, 0, 0xFF, H::kNone},
    {0x36, 1, 0, 0xFF, H::kNone},
    {0x37, 1, 0, 0xFF, H::kNone},
    {0x16, 3, 0, 0xFF, H::kSetIdle},
    {0x17, 3, 0, 0xFF, H::kSetIdle},
    {0x1F, 1, 0, 0xFF, H::kSetIdle},
    {0x20, 1, 1, 0xFF, H::kNone},
    {0x24, 3, 0, 0xFF, H::kSetIdle},
    {0x2C, 1, 0, 0xFF, H::kSetIdle},
    {0x76, 3, 0, 0xFF, H::kSetIdle},
    {0x77, 3, 0, 0xFF, H::kSetIdle},
    {0x7F, 1, 0, 0xFF, H::kSetIdle},
    {0xA0, 1, 0, 0xFF, H::kNone},
    {0xA8, 1, 0, 0xFF, H::kNone},
    {0x41, 3, 0, 0xFF, H::kNone},
    {0x42, 3, 0, 0xFF, H::kNone},
    {0xB0, 4, 0, 0xF0, H::kNone},  // 0xB0-0xBF
    {0xC0, 4, 0, 0xF0, H::kNone},  // 0xC0-0xCF
    {0xD5, 1, 0, 0xFF, H::kNone},
    {0xD6, 1, 0, 0xFF, H::kNone},
    {0xD9, 1, 0, 0xFF, H::kNone},
}};

static_assert(size_t(H::kCount) <= std::size(LegacyState{}.DspHandlerCodes));

uint32_t CommandWord(const DeviceInstance& inst) {
  return uint32_t(inst.DspCommandBytes[0]) | uint32_t(inst.DspCommandBytes[1]) << 8 |
         uint32_t(inst.DspCommandBytes[2]) << 16 | uint32_t(inst.DspCommandBytes[3]) << 24;
}

void SetIdle(DeviceInstance& inst) {
  inst.DspState = kDspIdle;
  inst.DspActiveLength = 0;
  inst.DspQueuedLength = 0;
}

// 0x1C, 0x90, 0x91: a transfer whose length is the block size, which a pending 0x48 sets now.
void StartBlockTransfer(DeviceInstance& inst, uint8_t state, uint8_t command) {
  inst.DspState = state;
  // Only the command byte changes: the bytes above it keep what the last transfer left there.
  inst.DspActiveCommand = (inst.DspActiveCommand & ~0xFFu) | command;
  inst.DspActiveLength = 1;
  inst.DspQueuedLength = 0;
  inst.DspPauseCommand = 0;
  if (inst.DspFlags & kDspFlagPendingBlockSize) {
    inst.DspActiveBlockSize = inst.DspPendingBlockSize;
    inst.DspFlags = uint16_t((inst.DspFlags | kDspFlagActiveBlockSize) & ~kDspFlagPendingBlockSize);
  }
}

void RunHandler(Vqfm3cv& d, uint32_t instance, DspHandlerId id) {
  // The speaker, pause and test-register handlers touch nothing the interrupt step uses.
  DeviceInstance& inst = d.Instance(instance);
  switch (id) {
    case H::kPause: inst.DspPauseCommand = 0xD0; return;
    case H::kContinue: inst.DspPauseCommand = 0; return;
    case H::kSpeakerOn: inst.DspSpeakerCommand = 0xD1; return;
    case H::kSpeakerOff: inst.DspSpeakerCommand = 0xD3; return;
    case H::kTestRegister: inst.DspTestRegister = inst.DspCommandBytes[1]; return;
    default: break;
  }
  platform::InterruptGuard guard(d.plat.cpu);
  switch (id) {
    case H::kSetIdle: SetIdle(inst); return;
    case H::kSingleCycle:
      inst.DspPauseCommand = 0;
      if (inst.DspState == kDspAutoInit) {
        // The auto-init transfer goes on; the single-cycle one follows it at its interrupt.
        inst.DspQueuedCommand = CommandWord(inst);
        inst.DspQueuedLength = 3;
      } else {
        inst.DspState = kDspSingleCycle;
        inst.DspActiveCommand = CommandWord(inst);
        inst.DspActiveLength = 3;
        inst.DspQueuedLength = 0;
      }
      return;
    case H::kAutoInit: StartBlockTransfer(inst, kDspAutoInit, 0x1C); return;
    case H::kHighSpeedAuto: StartBlockTransfer(inst, kDspHighSpeedAuto, 0x90); return;
    case H::kHighSpeedSingle: StartBlockTransfer(inst, kDspHighSpeedSingle, 0x91); return;
    case H::kTimeConstant:
      inst.DspTimeConstant = inst.DspCommandBytes[1];
      inst.DspFlags = uint16_t(inst.DspFlags | kDspFlagTimeConstant);
      return;
    case H::kBlockSize:
      inst.DspPendingBlockSize = uint16_t(inst.DspCommandBytes[1] | inst.DspCommandBytes[2] << 8);
      inst.DspFlags = uint16_t(inst.DspFlags | kDspFlagPendingBlockSize);
      return;
    case H::kSilence:
      // Kept as the active command so that a resume replays it and the program gets its interrupt.
      inst.DspState = kDspIdle;
      inst.DspActiveCommand = CommandWord(inst);
      inst.DspActiveLength = 3;
      inst.DspQueuedLength = 0;
      return;
    case H::kExitAutoInit: inst.DspState = kDspSingleCycle; return;  // the current block is the last
    default: return;
  }
}

}  // namespace

const DspCommandRow* FindDspCommand(uint8_t byte) {
  for (const DspCommandRow& row : kDspCommandTable)
    if ((byte & row.mask) == row.command) return &row;
  return nullptr;
}

uint32_t DspHandlerCode(Vqfm3cv& d, DspHandlerId id) {
  return id == H::kNone ? 0 : d.legacy.DspHandlerCodes[size_t(id)];
}

void RunDspHandler(Vqfm3cv& d, uint32_t instance) {
  const uint32_t code = d.Instance(instance).DspHandler;
  if (code == 0) return;
  platform::Regs r{};
  r.esi = instance;
  d.plat.code.Call(code, r);
}

void SbResetVirtualDsp(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  inst.DspState = kDspIdle;
  inst.DspResetState = kDspResetNone;
  inst.DspFlags = 0;
  inst.DspCollected = 0;
  inst.DspCommandLength = 0;
  inst.DspReplyBytes = 0;
  inst.DspRepliesPending = 0;
  inst.DspActiveLength = 0;
  inst.DspQueuedLength = 0;
  inst.DspSpeakerCommand = 0;
  inst.DspHandler = 0;
  inst.DspPauseCommand = 0;
  inst.SbMidiState = 0;
}

void SbDspOnIrq(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle) {
  DeviceInstance& inst = d.Instance(instance);
  if (inst.DspFlags & kDspFlagOwnTransfer) {
    // The resume's own one-byte transfer: the program never asked for it.
    inst.DspFlags = uint16_t(inst.DspFlags & ~kDspFlagOwnTransfer);
    return;
  }
  d.plat.vpicd.SetIntRequest(irq_handle, inst.SbOwner);
  DeviceInstance& now = d.Instance(instance);
  switch (now.DspState) {
    case kDspSingleCycle:
    case kDspHighSpeedSingle: SetIdle(now); break;
    case kDspAutoInit:
      if (now.DspQueuedLength != 0) {
        now.DspState = kDspSingleCycle;
        now.DspActiveCommand = now.DspQueuedCommand;
        now.DspActiveLength = 3;
        now.DspQueuedLength = 0;
      }
      break;
    default: break;  // an auto-init transfer without a queued command goes on
  }
}

void RegisterDspCode(Vqfm3cv& d) {
  static constexpr const char* kNames[] = {"",
                                           "DspSetIdle",
                                           "DspOnSingleCycle",
                                           "DspOnAutoInit",
                                           "DspOnTimeConstant",
                                           "DspOnBlockSize",
                                           "DspOnSilence",
                                           "DspOnHighSpeedAuto",
                                           "DspOnHighSpeedSingle",
                                           "DspOnPause",
                                           "DspOnSpeakerOn",
                                           "DspOnSpeakerOff",
                                           "DspOnContinue",
                                           "DspOnExitAutoInit",
                                           "DspOnTestRegister"};
  static_assert(std::size(kNames) == size_t(H::kCount));
  for (size_t i = 1; i < size_t(H::kCount); ++i) {
    const auto id = DspHandlerId(i);
    d.legacy.DspHandlerCodes[i] = d.plat.code.Register(kNames[i], [&d, id](platform::Regs& r) { RunHandler(d, r.esi, id); });
  }
}

}  // namespace vqfm3cv
