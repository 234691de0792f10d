#include "vqfm3cv/legacy/mpu.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void MpuBringUp(Vqfm3cv&, uint32_t) {}
void MpuTeardown(Vqfm3cv&, uint32_t) {}
void MpuSuspend(Vqfm3cv&, uint32_t) {}
void MpuResume(Vqfm3cv&, uint32_t) {}

void MpuDisableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
void MpuEnableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
void MidiAllNotesOff(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
