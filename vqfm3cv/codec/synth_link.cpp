#include "vqfm3cv/codec/synth_link.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void SynthLinkReset(Vqfm3cv&) {}
uint32_t SynthLinkStop(Vqfm3cv&) { return 0; }

void RegisterSynthLinkCode(Vqfm3cv&) {}

}  // namespace vqfm3cv
