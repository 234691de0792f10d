#include "vqfm3cv/power/wtp.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will find whether a wavetable processor answers on the chip's link.
void WtpDetect(Vqfm3cv&, uint32_t) {}
// Will keep the wavetable processor's state across a suspend.
void WtpSaveState(Vqfm3cv&, uint32_t) {}
// Will give the wavetable processor its state back after a resume.
void WtpRestoreState(Vqfm3cv&, uint32_t) {}

}  // namespace vqfm3cv
