// The wavetable-processor link.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

void WtpDetect(Vqfm3cv& d, uint32_t instance);
void WtpSaveState(Vqfm3cv& d, uint32_t instance);
void WtpRestoreState(Vqfm3cv& d, uint32_t instance);

}  // namespace vqfm3cv
