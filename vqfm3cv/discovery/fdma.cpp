#include "vqfm3cv/discovery/fdma.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void FdmaSetup(Vqfm3cv&, uint32_t) {}
void FdmaUndo(Vqfm3cv&, uint32_t) {}

void FdmaSuspendCapture(Vqfm3cv&, uint32_t) {}
void FdmaResumeCapture(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
