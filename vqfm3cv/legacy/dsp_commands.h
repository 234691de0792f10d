// The DSP command shadow: the table that says how long each DSP command is, how many bytes the
// DSP answers and which shadow handler follows it, and the handlers that keep what a program
// has asked of the DSP so that a resume can replay it. The driver never executes a command.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// DspFlags.
inline constexpr uint16_t kDspFlagTimeConstant = 0x0001;
inline constexpr uint16_t kDspFlagActiveBlockSize = 0x0002;
inline constexpr uint16_t kDspFlagPendingBlockSize = 0x0004;
inline constexpr uint16_t kDspFlagOwnTransfer = 0x0008;  // the resume's one-byte transfer runs
inline constexpr uint16_t kDspFlagCommandStart = 0x0040;

// DspState.
inline constexpr uint8_t kDspUntracked = 0;
inline constexpr uint8_t kDspResetAsserted = 1;
inline constexpr uint8_t kDspIdle = 2;
inline constexpr uint8_t kDspSingleCycle = 3;
inline constexpr uint8_t kDspAutoInit = 4;
inline constexpr uint8_t kDspHighSpeedSingle = 5;
inline constexpr uint8_t kDspHighSpeedAuto = 6;

// DspResetState.
inline constexpr uint8_t kDspResetNone = 0;
inline constexpr uint8_t kDspResetPassed = 1;
inline constexpr uint8_t kDspResetReleased = 2;   // the chip's 0xAA still to be read
inline constexpr uint8_t kDspResetVirtual = 3;    // asserted to leave MIDI UART mode, not passed
inline constexpr uint8_t kDspResetAaOwed = 4;     // released from 3: the driver owes the 0xAA

// A shadow handler, kept with its name and body where the command table is.
struct DspShadowHandler;

struct DspCommandRow {
  uint8_t command;
  uint8_t length;   // with the command byte
  uint8_t replies;  // bytes the DSP answers
  uint8_t mask;     // a byte matches when byte & mask == command
  const DspShadowHandler* handler;  // nullptr: none
};

// The first row that `byte` matches; nullptr when none does (the byte is not tracked).
const DspCommandRow* FindDspCommand(uint8_t byte);

// The code address of a row's handler, 0 for none: what `DspHandler` holds.
uint32_t DspHandlerCode(Vqfm3cv& d, const DspShadowHandler* handler);
// Runs the handler of the completed command (`DspHandler`), when it has one.
void RunDspHandler(Vqfm3cv& d, uint32_t instance);

// The DSP shadow to its idle state; the time constant, block sizes, test register, saved DMA
// state and mixer shadow keep their values.
void SbResetVirtualDsp(Vqfm3cv& d, uint32_t instance);

// The shadow handlers' code addresses. Registered once, from the driver's constructor.
void RegisterDspCode(Vqfm3cv& d);

}  // namespace vqfm3cv
