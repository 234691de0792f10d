// Sound Blaster MIDI, emulated over the MPU-401.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// DspFlags: Sound Blaster MIDI has connected the MPU-401 interrupt routing.
inline constexpr uint16_t kDspFlagSbMidiMode = 0x0020;

void MpuIrqDisconnect(Vqfm3cv& d, uint32_t instance);
// An MPU-401 input interrupt while Sound Blaster MIDI owns the routing: the bytes are its own.
void SbMidiOnMpuIrq(Vqfm3cv& d, uint32_t instance);

}  // namespace vqfm3cv
