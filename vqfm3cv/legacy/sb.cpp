/*
 * Gives the Sound Blaster entry points empty bodies, so callers such as Ctl1ReleaseFunction can
 * call them while neither the device nor the driver state changes.
 */
#include "vqfm3cv/legacy/sb.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void SbBringUp(Vqfm3cv&, uint32_t) {}
void SbTeardown(Vqfm3cv&, uint32_t) {}
void SbSuspend(Vqfm3cv&, uint32_t) {}
void SbResume(Vqfm3cv&, uint32_t) {}
void SbRoutingOn(Vqfm3cv&, uint32_t) {}

void SbFullReset(Vqfm3cv&, uint32_t) {}
void SbRoutingOff(Vqfm3cv&, uint32_t) {}
void SaveCodecAux(Vqfm3cv&, uint32_t) {}
void RestoreCodecAux(Vqfm3cv&, uint32_t) {}
void MirrorSbMixer(Vqfm3cv&, uint32_t) {}
void SbMixerWrite(Vqfm3cv&, uint32_t, uint8_t, uint8_t) {}
void SbDspOnIrq(Vqfm3cv&, uint32_t, uint32_t) {}
}  // namespace vqfm3cv
