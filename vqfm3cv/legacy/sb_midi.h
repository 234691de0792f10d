// Sound Blaster MIDI, emulated over the MPU-401: the DSP's MIDI commands (0x30-0x38) taken
// out of the program's DSP stream, output through the MPU-401's trap handlers as the program's
// own, input from the real MPU-401 with millisecond time stamps in SbMidiRing.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// SbMidiState.
inline constexpr uint8_t kSbMidiNone = 0;
inline constexpr uint8_t kSbMidiWrite = 1;  // 0x38 given: its MIDI byte comes next
inline constexpr uint8_t kSbMidiRead = 2;   // 0x30, 0x31
inline constexpr uint8_t kSbMidiUart = 3;   // 0x34-0x37, until the DSP is reset

// DspFlags: Sound Blaster MIDI has connected the MPU-401 interrupt routing.
inline constexpr uint16_t kDspFlagSbMidiMode = 0x0020;
inline constexpr uint16_t kDspFlagMidiIrq = 0x0080;
inline constexpr uint16_t kDspFlagMidiStamps = 0x0100;

// The DSP commands that Sound Blaster MIDI takes; 0x32 and 0x33 are the chip's.
constexpr bool IsSbMidiCommand(uint8_t command) {
  return command == 0x30 || command == 0x31 || (command >= 0x34 && command <= 0x38);
}

// The last step of every Sound Blaster output the trap forwards: MIDI bytes and commands on
// +0xC are taken here, everything else is written to the chip.
void SbDspWriteEmulate(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t port, uint8_t byte);
// The last step of the Sound Blaster inputs the trap does not answer itself.
uint8_t SbDspReadEmulate(Vqfm3cv& d, uint32_t instance, uint16_t port);

// A byte through the MPU-401's trap handlers as `vm` (port bit 0: command/status, else data).
// Without a virtualized MPU-401 nothing is touched and an input reads 0xFF.
void SbMidiVirtualMpuOut(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t mpu_port, uint8_t byte);
uint8_t SbMidiVirtualMpuIn(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint16_t mpu_port);
// MIDI out for `vm`: true when it owns it or took it (the MPU-401 it sees left in UART mode).
bool SbMidiResetVirtualMpu(Vqfm3cv& d, uint32_t instance, uint32_t vm);
// MIDI out and in for `vm`, the real MPU-401 in UART mode for input.
bool SbMidiOpen(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void SbMidiResetRing(Vqfm3cv& d, uint32_t instance);

// The MPU-401's interrupt routing in control register 3, given back to Sound Blaster MIDI and
// taken away again (chips of generation 2 and above only).
void MpuIrqConnect(Vqfm3cv& d, uint32_t instance);
void MpuIrqDisconnect(Vqfm3cv& d, uint32_t instance);
// An MPU-401 input interrupt while Sound Blaster MIDI owns the routing: the bytes are its own.
void SbMidiOnMpuIrq(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle, uint32_t owner);
// The same for the dispatcher: false, touching nothing, unless Sound Blaster MIDI mode is on.
bool SbMidiTakesMpuIrq(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle, uint32_t owner);

}  // namespace vqfm3cv
