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

void SbFullReset(Vqfm3cv& d, uint32_t instance);
void SbRoutingOff(Vqfm3cv& d, uint32_t instance);
void SaveCodecAux(Vqfm3cv& d, uint32_t instance);
void RestoreCodecAux(Vqfm3cv& d, uint32_t instance);
void MirrorSbMixer(Vqfm3cv& d, uint32_t instance);
void SbMixerWrite(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t value);
// A Sound Blaster interrupt for a DOS owner: raises it in the owner through the DSP shadow.
void SbDspOnIrq(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle);
}  // namespace vqfm3cv
