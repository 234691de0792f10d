// Sound Blaster MIDI, emulated over the MPU-401.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// DspFlags: Sound Blaster MIDI has connected the MPU-401 interrupt routing.
inline constexpr uint16_t kDspFlagSbMidiMode = 0x0020;

void MpuIrqDisconnect(Vqfm3cv& d, uint32_t instance);

}  // namespace vqfm3cv
