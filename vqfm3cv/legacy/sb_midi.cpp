#include "vqfm3cv/legacy/sb_midi.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void MpuIrqDisconnect(Vqfm3cv&, uint32_t) {}
void SbMidiOnMpuIrq(Vqfm3cv&, uint32_t) {}

}  // namespace vqfm3cv
