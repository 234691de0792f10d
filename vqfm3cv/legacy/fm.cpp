#include "vqfm3cv/legacy/fm.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void FmBringUp(Vqfm3cv&, uint32_t) {}
void FmTeardown(Vqfm3cv&, uint32_t) {}
void FmSuspend(Vqfm3cv&, uint32_t) {}
void FmResume(Vqfm3cv&, uint32_t) {}

void FmDisableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
void FmEnableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
void FmSilence(Vqfm3cv&, uint32_t) {}
void FmStopTimers(Vqfm3cv&, uint32_t) {}
void FmKeyOffAll(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
