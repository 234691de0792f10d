// The four-block DMA ring that the software mixer fills at codec interrupt time.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The ring's code that the platform or the mixer calls. Registered once, from the driver's constructor.
void RegisterRingCode(Vqfm3cv& d);

}  // namespace vqfm3cv
