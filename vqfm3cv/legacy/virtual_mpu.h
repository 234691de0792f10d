// The virtual MPU-401 that answers a routed DOS program (not the system VM, MPU-out mode on)
// instead of the real ports, and its MIDI parser, which hands channel messages and System
// Exclusive blocks to the synthesizer link.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// MpuState.
inline constexpr uint32_t kMpuCommandMode = 0;
inline constexpr uint32_t kMpuAckPending = 1;      // after a command other than 0x3F
inline constexpr uint32_t kMpuUartAckPending = 2;  // after 0x3F
inline constexpr uint32_t kMpuUartMode = 3;

inline constexpr uint8_t kMpuCommandReset = 0xFF;
inline constexpr uint8_t kMpuCommandUart = 0x3F;
inline constexpr uint8_t kMpuAck = 0xFE;
inline constexpr uint8_t kMpuStatusNothingToRead = 0x80;
inline constexpr uint8_t kMpuStatusBusy = 0x40;

// The opening at a DOS VM's first touch, after the synthesizer link started for it: the System
// Exclusive page and a reset state. False when no page could be had; no page is held then.
bool VirtualMpuOpen(Vqfm3cv& d);
// Command mode, answers and parser back to their start.
void VirtualMpuReset(Vqfm3cv& d);
// Gives the System Exclusive page back; nothing when none is held.
void VirtualMpuRelease(Vqfm3cv& d);
// A DOS VM that held MIDI out ended: the synthesizer link it started stops and its page goes.
void ReleaseSynthOnVmEnd(Vqfm3cv& d, uint32_t vm);

// The state transitions, run for every data-port read and command-port write of the MIDI-out
// owner, routed or not.
void VirtualMpuOnDataRead(Vqfm3cv& d);
void VirtualMpuOnCommand(Vqfm3cv& d, uint8_t command);
// A routed VM's accesses.
uint8_t VirtualMpuReadData(Vqfm3cv& d);
uint8_t VirtualMpuReadStatus(Vqfm3cv& d);
void VirtualMpuWriteData(Vqfm3cv& d, uint8_t byte);

// One byte of the MIDI stream a routed VM writes in UART mode.
void MidiOutParser(Vqfm3cv& d, uint8_t byte);

}  // namespace vqfm3cv
