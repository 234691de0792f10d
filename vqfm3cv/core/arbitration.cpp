#include "vqfm3cv/core/arbitration.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Built with the resource arbitration.
void ReleaseResource(Vqfm3cv&, uint32_t, uint32_t, uint32_t) {}
void FmAcquireStep(Vqfm3cv&, uint32_t, uint32_t) {}
void FmReleaseStep(Vqfm3cv&, uint32_t, uint32_t) {}

}  // namespace vqfm3cv
