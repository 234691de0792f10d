// The MPU-401 function: its interrupt line and port traps, the arbitration at every trapped
// access (the first toucher takes MIDI out), the way to the real ports or to the virtual MPU,
// the primitives that write to the real MPU-401, and its suspend and resume steps.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;
struct HandOver;
enum class Acquired : uint8_t;

// 0, or 0x24 when the first-generation control port it needs is not claimed.
uint32_t MpuBringUp(Vqfm3cv& d, uint32_t instance);
void MpuTeardown(Vqfm3cv& d, uint32_t instance);
uint32_t MpuSuspend(Vqfm3cv& d, uint32_t instance);
uint32_t MpuResume(Vqfm3cv& d, uint32_t instance);

void MpuDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void MpuEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);

// MIDI out's and MIDI in's hand-over steps for the arbitration.
Acquired MidiOutAcquire(Vqfm3cv& d, HandOver& h);
void MidiOutRelease(Vqfm3cv& d, const HandOver& h);
Acquired MidiInAcquire(Vqfm3cv& d, HandOver& h);
void MidiInRelease(Vqfm3cv& d, const HandOver& h);

// Reads and discards input until the status shows none; false when it never ran empty.
bool MpuDrainInput(Vqfm3cv& d, uint16_t base);
// Waits, bounded, until the MPU-401 takes a byte and writes it; false (the byte dropped) when
// it never became ready.
bool MpuWriteByte(Vqfm3cv& d, uint32_t instance, uint8_t byte);
// All Notes Off on every channel; sustain and sostenuto off on every channel. Both stop at the
// first byte the MPU-401 does not take, so a dead one costs one wait, not one per byte.
void MidiAllNotesOff(Vqfm3cv& d, uint32_t instance);
void MidiPedalsOff(Vqfm3cv& d, uint32_t instance);
// The real MPU-401 reset and put in UART mode, each acknowledgement awaited a bounded time.
void MpuResetToUart(Vqfm3cv& d, uint32_t instance);

// The trap handlers' code and the interrupt descriptor. Registered once, from the constructor.
void RegisterMpuCode(Vqfm3cv& d);

}  // namespace vqfm3cv
