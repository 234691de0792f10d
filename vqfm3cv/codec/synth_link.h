// The link between the driver and the software synthesizer.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

void SynthLinkReset(Vqfm3cv& d);
uint32_t SynthLinkStop(Vqfm3cv& d);

// The link's code addresses. Registered once, from the driver's constructor.
void RegisterSynthLinkCode(Vqfm3cv& d);

}  // namespace vqfm3cv
