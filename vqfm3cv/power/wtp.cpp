#include "vqfm3cv/power/wtp.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void WtpDetect(Vqfm3cv&, uint32_t) {}
void WtpSaveState(Vqfm3cv&, uint32_t) {}
void WtpRestoreState(Vqfm3cv&, uint32_t) {}

}  // namespace vqfm3cv
