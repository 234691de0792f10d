// The DSP command table and the shadow handlers that run once a program's command is complete,
// and the interrupt step that follows the program's transfers. The handlers that change the
// state or a transfer field hold interrupts off: the interrupt step changes the same fields.
#include "vqfm3cv/legacy/dsp_commands.h"

#include <cstddef>
#include <iterator>

#include "platform/code_table.h"
#include "platform/regs.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/legacy/legacy_state.h"
#include "vqfm3cv/legacy/sb.h"

namespace vqfm3cv {

namespace {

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

}  // namespace

// Each handler's name, whether it runs with interrupts held off (it changes the state or a
// transfer field, which the interrupt step changes too) and its body, in one place.
struct DspShadowHandler {
  const char* name;
  bool holds_interrupts;
  void (*run)(DeviceInstance& inst);
};

namespace {

constexpr bool kHeld = true, kFree = false;

constexpr DspShadowHandler kDspSetIdle{"DspSetIdle", kHeld, [](DeviceInstance& inst) { SetIdle(inst); }};
constexpr DspShadowHandler kDspOnSingleCycle{"DspOnSingleCycle", kHeld, [](DeviceInstance& inst) {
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
}};
constexpr DspShadowHandler kDspOnAutoInit{"DspOnAutoInit", kHeld,
                                          [](DeviceInstance& inst) { StartBlockTransfer(inst, kDspAutoInit, 0x1C); }};
constexpr DspShadowHandler kDspOnTimeConstant{"DspOnTimeConstant", kHeld, [](DeviceInstance& inst) {
  inst.DspTimeConstant = inst.DspCommandBytes[1];
  inst.DspFlags = uint16_t(inst.DspFlags | kDspFlagTimeConstant);
}};
constexpr DspShadowHandler kDspOnBlockSize{"DspOnBlockSize", kHeld, [](DeviceInstance& inst) {
  inst.DspPendingBlockSize = uint16_t(inst.DspCommandBytes[1] | inst.DspCommandBytes[2] << 8);
  inst.DspFlags = uint16_t(inst.DspFlags | kDspFlagPendingBlockSize);
}};
constexpr DspShadowHandler kDspOnSilence{"DspOnSilence", kHeld, [](DeviceInstance& inst) {
  // Kept as the active command so that a resume replays it and the program gets its interrupt.
  inst.DspState = kDspIdle;
  inst.DspActiveCommand = CommandWord(inst);
  inst.DspActiveLength = 3;
  inst.DspQueuedLength = 0;
}};
constexpr DspShadowHandler kDspOnHighSpeedAuto{"DspOnHighSpeedAuto", kHeld, [](DeviceInstance& inst) {
  StartBlockTransfer(inst, kDspHighSpeedAuto, 0x90);
}};
constexpr DspShadowHandler kDspOnHighSpeedSingle{"DspOnHighSpeedSingle", kHeld, [](DeviceInstance& inst) {
  StartBlockTransfer(inst, kDspHighSpeedSingle, 0x91);
}};
// The speaker, pause and test-register handlers touch nothing the interrupt step uses.
constexpr DspShadowHandler kDspOnPause{"DspOnPause", kFree, [](DeviceInstance& inst) { inst.DspPauseCommand = 0xD0; }};
constexpr DspShadowHandler kDspOnSpeakerOn{"DspOnSpeakerOn", kFree,
                                           [](DeviceInstance& inst) { inst.DspSpeakerCommand = 0xD1; }};
constexpr DspShadowHandler kDspOnSpeakerOff{"DspOnSpeakerOff", kFree,
                                            [](DeviceInstance& inst) { inst.DspSpeakerCommand = 0xD3; }};
constexpr DspShadowHandler kDspOnContinue{"DspOnContinue", kFree, [](DeviceInstance& inst) { inst.DspPauseCommand = 0; }};
constexpr DspShadowHandler kDspOnExitAutoInit{"DspOnExitAutoInit", kHeld, [](DeviceInstance& inst) {
  inst.DspState = kDspSingleCycle;  // the current block is the last
}};
constexpr DspShadowHandler kDspOnTestRegister{"DspOnTestRegister", kFree, [](DeviceInstance& inst) {
  inst.DspTestRegister = inst.DspCommandBytes[1];
}};

// Registered in this order, so each keeps its code address.
constexpr const DspShadowHandler* kDspHandlers[] = {
    &kDspSetIdle,        &kDspOnSingleCycle,     &kDspOnAutoInit, &kDspOnTimeConstant, &kDspOnBlockSize,
    &kDspOnSilence,      &kDspOnHighSpeedAuto,   &kDspOnHighSpeedSingle, &kDspOnPause,  &kDspOnSpeakerOn,
    &kDspOnSpeakerOff,   &kDspOnContinue,        &kDspOnExitAutoInit,    &kDspOnTestRegister,
};
static_assert(std::size(kDspHandlers) < std::size(LegacyState{}.DspHandlerCodes));

// Looked up only for a byte that begins a command; the first matching row wins.
constexpr DspCommandRow kDspCommandTable[] = {
    {0x10, 2, 0, 0xFF, &kDspSetIdle},
    {0x14, 3, 0, 0xFF, &kDspOnSingleCycle},
    {0x1C, 1, 0, 0xFF, &kDspOnAutoInit},
    {0x40, 2, 0, 0xFF, &kDspOnTimeConstant},
    {0x48, 3, 0, 0xFF, &kDspOnBlockSize},
    {0x80, 3, 0, 0xFF, &kDspOnSilence},
    {0x90, 1, 0, 0xFF, &kDspOnHighSpeedAuto},
    {0x91, 1, 0, 0xFF, &kDspOnHighSpeedSingle},
    {0xD0, 1, 0, 0xFF, &kDspOnPause},
    {0xD1, 1, 0, 0xFF, &kDspOnSpeakerOn},
    {0xD3, 1, 0, 0xFF, &kDspOnSpeakerOff},
    {0xD4, 1, 0, 0xFF, &kDspOnContinue},
    {0xD8, 1, 1, 0xFF, nullptr},
    {0xDA, 1, 0, 0xFF, &kDspOnExitAutoInit},
    {0xE1, 1, 2, 0xFF, nullptr},
    {0x74, 3, 0, 0xFF, &kDspSetIdle},
    {0x75, 3, 0, 0xFF, &kDspSetIdle},
    {0x7D, 1, 0, 0xFF, &kDspSetIdle},
    {0xE0, 2, 1, 0xFF, nullptr},
    {0xE2, 2, 0, 0xFF, nullptr},
    {0xE4, 2, 0, 0xFF, &kDspOnTestRegister},
    {0xE8, 1, 1, 0xFF, nullptr},
    {0xF2, 1, 0, 0xFF, nullptr},
    {0xF8, 1, 1, 0xFF, nullptr},
    // The MIDI commands are collected like the others; Sound Blaster MIDI then consumes them.
    {0x38, 2, 0, 0xFF, nullptr},
    {0x30, 1, 0, 0xFF, nullptr},
    {0x31, 1, 0, 0xFF, nullptr},
    {0x34, 1, 0, 0xFF, nullptr},
    {0x35, 1, 0, 0xFF, nullptr},
    {0x36, 1, 0, 0xFF, nullptr},
    {0x37, 1, 0, 0xFF, nullptr},
    {0x16, 3, 0, 0xFF, &kDspSetIdle},
    {0x17, 3, 0, 0xFF, &kDspSetIdle},
    {0x1F, 1, 0, 0xFF, &kDspSetIdle},
    {0x20, 1, 1, 0xFF, nullptr},
    {0x24, 3, 0, 0xFF, &kDspSetIdle},
    {0x2C, 1, 0, 0xFF, &kDspSetIdle},
    {0x76, 3, 0, 0xFF, &kDspSetIdle},
    {0x77, 3, 0, 0xFF, &kDspSetIdle},
    {0x7F, 1, 0, 0xFF, &kDspSetIdle},
    {0xA0, 1, 0, 0xFF, nullptr},
    {0xA8, 1, 0, 0xFF, nullptr},
    {0x41, 3, 0, 0xFF, nullptr},
    {0x42, 3, 0, 0xFF, nullptr},
    {0xB0, 4, 0, 0xF0, nullptr},  // 0xB0-0xBF
    {0xC0, 4, 0, 0xF0, nullptr},  // 0xC0-0xCF
    {0xD5, 1, 0, 0xFF, nullptr},
    {0xD6, 1, 0, 0xFF, nullptr},
    {0xD9, 1, 0, 0xFF, nullptr},
};

// Where a handler's code address is kept; size(kDspHandlers) for one that is not registered.
constexpr size_t HandlerSlot(const DspShadowHandler* handler) {
  size_t slot = 0;
  while (slot < std::size(kDspHandlers) && kDspHandlers[slot] != handler) ++slot;
  return slot;
}

// A row with mask 0 would match every byte; a command longer than the four collected bytes
// would overrun them; a handler left out of the registration would have no code.
constexpr bool RowsSound() {
  for (const DspCommandRow& row : kDspCommandTable) {
    if (row.mask == 0 || (row.command & row.mask) != row.command) return false;
    if (row.length == 0 || row.length > 4) return false;
    if (row.handler && HandlerSlot(row.handler) == std::size(kDspHandlers)) return false;
  }
  return true;
}
static_assert(RowsSound());

}  // namespace

const DspCommandRow* FindDspCommand(uint8_t byte) {
  for (const DspCommandRow& row : kDspCommandTable)
    if ((byte & row.mask) == row.command) return &row;
  return nullptr;
}

uint32_t DspHandlerCode(Vqfm3cv& d, const DspShadowHandler* handler) {
  return handler ? d.legacy.DspHandlerCodes[HandlerSlot(handler)] : 0;
}

void RunDspHandler(Vqfm3cv& d, uint32_t instance) {
  const uint32_t code = d.Instance(instance).DspHandler;
  if (code == 0) return;
  platform::Regs r{};
  r.esi = instance;
  d.code_table.Call(code, r);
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
  d.vpicd.SetIntRequest(irq_handle, inst.SbOwner);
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
  for (size_t slot = 0; slot < std::size(kDspHandlers); ++slot) {
    const DspShadowHandler& handler = *kDspHandlers[slot];
    d.legacy.DspHandlerCodes[slot] = d.code_table.Register(handler.name, [&d, &handler](platform::Regs& r) {
      DeviceInstance& inst = d.Instance(r.esi);
      if (!handler.holds_interrupts) return handler.run(inst);
      InterruptsOff guard(d.cpu);
      handler.run(inst);
    });
  }
}

}  // namespace vqfm3cv
