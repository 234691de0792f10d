#include "vqfm3cv/legacy/sb_midi.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will hand the MPU-401 interrupt routing back from Sound Blaster MIDI.
void MpuIrqDisconnect(Vqfm3cv&, uint32_t) {}
// Will take MIDI input at interrupt time for the Sound Blaster MIDI owner.
void SbMidiOnMpuIrq(Vqfm3cv&, uint32_t) {}

}  // namespace vqfm3cv
