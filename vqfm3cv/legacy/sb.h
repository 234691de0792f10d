// The Sound Blaster function and its DMA routing.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

void SbBringUp(Vqfm3cv& d, uint32_t instance);
void SbTeardown(Vqfm3cv& d, uint32_t instance);
void SbSuspend(Vqfm3cv& d, uint32_t instance);
void SbResume(Vqfm3cv& d, uint32_t instance);
void SbRoutingOn(Vqfm3cv& d, uint32_t instance);

}  // namespace vqfm3cv
