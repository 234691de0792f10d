#include "vqfm3cv/legacy/sb.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void SbBringUp(Vqfm3cv&, uint32_t) {}
void SbTeardown(Vqfm3cv&, uint32_t) {}
void SbSuspend(Vqfm3cv&, uint32_t) {}
void SbResume(Vqfm3cv&, uint32_t) {}
void SbRoutingOn(Vqfm3cv&, uint32_t) {}

}  // namespace vqfm3cv
